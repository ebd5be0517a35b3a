#!/usr/bin/env bash
# `make bench` runs bench/*.sh; the sync benchmark lives in bench/sync/.
exec "$(dirname "$0")/sync/run.sh" "$@"
