#!/usr/bin/env bash
# `make bench` runs bench/*.sh; the start-up benchmark lives in bench/startup/.
exec "$(dirname "$0")/startup/run.sh" "$@"
