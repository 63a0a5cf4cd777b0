'use strict';
// A local HTTP target for the workbench's browser tests: records every
// request it gets (method, url, headers, body bytes) and lets the test
// answer it. Started and stopped by the test file's own hooks.

const http = require('node:http');

// Registers hooks that start the target before the file's tests and close it
// after them. respond(req, res, body) answers each request once its body is
// in. Returns { base, received }: base is "http://127.0.0.1:<port>" once
// started; received lists { method, url, headers, body (Buffer) } in order.
function useRecordingTarget({ before, after }, respond) {
  const target = { base: '', received: [], server: null };
  before(async () => {
    target.server = http.createServer((req, res) => {
      const chunks = [];
      req.on('data', (d) => chunks.push(d));
      req.on('end', () => {
        const body = Buffer.concat(chunks);
        target.received.push({ method: req.method, url: req.url, headers: req.headers, body });
        respond(req, res, body);
      });
    });
    await new Promise((resolve) => target.server.listen(0, '127.0.0.1', resolve));
    target.base = `http://127.0.0.1:${target.server.address().port}`;
  });
  after(async () => {
    if (target.server) target.server.close();
  });
  return target;
}

module.exports = { useRecordingTarget };
