// Prints, as one JSON array, how Node's WHATWG URL parses each line of a
// corpus file. A line starting with '"' is a JSON string (for tabs, newlines
// and other control characters); lines starting with "## " and empty lines
// are skipped.
'use strict';
const fs = require('fs');

const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n');
const out = [];
for (const line of lines) {
  if (line === '' || line.startsWith('## ')) continue;
  const input = line.startsWith('"') ? JSON.parse(line) : line;
  let u;
  try {
    u = new URL(input);
  } catch (e) {
    out.push({ input, ok: false });
    continue;
  }
  const href = u.href;
  const hash = href.indexOf('#');
  const beforeHash = hash < 0 ? href : href.slice(0, hash);
  out.push({
    input,
    ok: true,
    href,
    protocol: u.protocol,
    username: u.username,
    password: u.password,
    host: u.host,
    hostname: u.hostname,
    port: u.port,
    pathname: u.pathname,
    search: u.search,
    hash: u.hash,
    origin: u.origin,
    hasQuery: beforeHash.includes('?'),
    hasFragment: hash >= 0,
  });
}
process.stdout.write(JSON.stringify(out, null, 1) + '\n');
