'use strict';
// The curl command reader of the workbench (web/static/js/curl_command.js)
// over a table of command lines as browsers copy them: Chromium and Firefox,
// bash and Windows cmd quoting, and the options the workbench carries over.
// Runs in node alone; the page's use of it is covered by
// workbench_tools.test.js.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { REPO_ROOT } = require('./harness');

const CurlCommand = require(path.join(REPO_ROOT, 'web', 'static', 'js', 'curl_command.js'));

// [name, command line, expected request fields (a subset), expected notes (regexps)]
const CASES = [
  ['Chromium bash, JSON body with a quote in $\'...\'',
    "curl 'https://api.test/v1/items?page=2' \\\n  -H 'accept: application/json' \\\n  -H 'content-type: application/json' \\\n" +
    "  -b 'sid=abc; lang=zh' \\\n  --data-raw $'{\"name\":\"it\\'s\",\"tab\":\"a\\tb\"}' \\\n  --compressed",
    { method: 'POST', url: 'https://api.test/v1/items?page=2', cookie: 'sid=abc; lang=zh', bodyKind: 'data',
      body: '{"name":"it\'s","tab":"a\tb"}', headers: [['accept', 'application/json'], ['content-type', 'application/json']] }],
  ['Chromium cmd, ^-escaped quotes, ampersand and percent',
    'curl ^"https://api.test/form?x=1^&y=2^" ^\n  -H ^"accept: */*^" ^\n  -H ^"content-type: application/json^" ^\n' +
    '  --data-raw ^"^{^\\^"q^\\^":^\\^"50^%^ off^\\^"^}^" ^\n  --compressed',
    { method: 'POST', url: 'https://api.test/form?x=1&y=2', body: '{"q":"50% off"}',
      headers: [['accept', '*/*'], ['content-type', 'application/json']] }],
  ['Chromium cmd, a body with a line break',
    'curl ^"http://h/t^" --data-raw ^"line1^\n\nline2^"',
    { url: 'http://h/t', body: 'line1\nline2' }],
  ['Firefox bash, one line, -X before the headers',
    "curl 'http://h/api' -X PUT -H 'User-Agent: Mozilla/5.0' -H 'Accept: */*' -H 'Cookie: a=1' --data-raw 'k=v'",
    { method: 'PUT', url: 'http://h/api', cookie: 'a=1', body: 'k=v',
      headers: [['User-Agent', 'Mozilla/5.0'], ['Accept', '*/*']] }],
  ['Firefox Windows, doubled quotes inside quotes',
    'curl.exe "http://h/j" -X POST -H "Content-Type: application/json" --data-raw "{""k"":""v""}"',
    { method: 'POST', url: 'http://h/j', body: '{"k":"v"}' }],
  ['-d pieces joined by &, --data-urlencode forms',
    "curl http://h/p -d a=1 --data 'b=2' --data-urlencode 'c=x y&z' --data-urlencode '=only me' --data-urlencode plain",
    { method: 'POST', body: 'a=1&b=2&c=x%20y%26z&only%20me&plain', bodyKind: 'data' }],
  ['-G moves the data into the query; -I is HEAD',
    "curl -G -d q=1 -d r=2 'http://h/s?x=0'",
    { method: 'GET', url: 'http://h/s?x=0&q=1&r=2', bodyKind: 'none', body: '' }],
  ['-I', 'curl -I http://h/', { method: 'HEAD', bodyKind: 'none' }],
  ['-X wins over the implied method; attached short values; run-together flags',
    "curl -sSL -XDELETE -H'X-A: 1' http://h/d",
    { method: 'DELETE', headers: [['X-A', '1']] }],
  ['-u, -A, -e, --url',
    "curl -u 'user:pä' -A 'agent/1' -e http://ref/ --url http://h/u",
    { url: 'http://h/u', headers: [['Authorization', 'Basic dXNlcjpww6Q='], ['User-Agent', 'agent/1'], ['Referer', 'http://ref/']] }],
  ['-x with and without a scheme, and a user',
    'curl -x http://bob:pw@10.1.1.1:3128 http://h/',
    { proxy: '10.1.1.1:3128' }, [/用户名和密码/]],
  ['-x bare', 'curl --proxy 127.0.0.1:8080 http://h/', { proxy: '127.0.0.1:8080' }],
  ['-F text and file fields; -k noted',
    "curl -k -F 'name=value' -F 'up=@/tmp/a b.txt;type=text/plain' -F 'n=<notes.txt' http://h/up",
    { method: 'POST', bodyKind: 'form', form: [{ name: 'name', value: 'value' }, { name: 'up', file: '/tmp/a b.txt' }, { name: 'n', file: 'notes.txt' }] },
    [/证书总是会校验/, /up .*重新选择文件/]],
  ['--compressed drops the copied accept-encoding',
    "curl 'http://h/' -H 'accept-encoding: gzip, br' -H 'x: 1' --compressed",
    { headers: [['x', '1']] }],
  ['-d @file and -b file are noted, not read',
    'curl -d @body.json -b cookies.txt http://h/',
    { bodyKind: 'none' }, [/不能读取文件/, /不能读取 cookie 文件/]],
];

const FAILURES = [
  ['not curl', 'wget http://h/', /不是 curl 命令/],
  ['no address', "curl -H 'a: b'", /没有地址/],
  ['open quote', "curl 'http://h/", /单引号没有闭合/],
  ['missing value', 'curl http://h/ -H', /缺少值/],
];

for (const [name, command, expected, notes] of CASES) {
  test(`reads: ${name}`, () => {
    const parsed = CurlCommand.parse(command);
    assert.equal(parsed.ok, true, parsed.error);
    for (const [key, value] of Object.entries(expected)) {
      assert.deepEqual(parsed.request[key], value, key);
    }
    for (const note of notes || []) {
      assert.ok(parsed.notes.some((n) => note.test(n)), `${note} in ${JSON.stringify(parsed.notes)}`);
    }
    if (!notes) assert.deepEqual(parsed.notes, []);
  });
}

for (const [name, command, error] of FAILURES) {
  test(`refuses: ${name}`, () => {
    const parsed = CurlCommand.parse(command);
    assert.equal(parsed.ok, false);
    assert.match(parsed.error, error);
  });
}
