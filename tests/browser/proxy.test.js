'use strict';
// Capture proxy page in a real browser: exchanges sent through the proxy on
// 9999 to a local target appear as rows; a clicked row shows its request
// and response; captured markup stays text; the host filter drops other
// hosts; the page reconnects after its socket closes, and rows of a process
// that has since restarted never take exchanges of the new one.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const zlib = require('node:zlib');
const { BASE_URL, startServer, launchBrowser, openPage, useServerAndBrowser } = require('./harness');

let target;
let targetPort;

function startTarget() {
  return new Promise((resolve) => {
    const srv = http.createServer((req, res) => {
      let body = '';
      req.on('data', (d) => { body += d; });
      req.on('end', () => {
        if (req.url.startsWith('/json')) {
          res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Encoding': 'gzip', 'X-Mark': '<i>head</i>' });
          res.end(zlib.gzipSync(JSON.stringify({ ok: true, got: body })));
        } else {
          res.writeHead(404, { 'Content-Type': 'text/html' });
          res.end('<h1 id="injected">not here</h1><script>window.top.pwned = 1</script>');
        }
      });
    });
    srv.listen(0, '127.0.0.1', () => resolve(srv));
  });
}

// One request through the capture proxy; resolves with the status.
function viaProxy(method, path, body) {
  return new Promise((resolve, reject) => {
    const req = http.request({
      host: '127.0.0.1', port: 9999, method, path: `http://127.0.0.1:${targetPort}${path}`,
      headers: { Host: `127.0.0.1:${targetPort}`, 'Content-Type': 'application/json' },
    }, (res) => { res.resume(); res.on('end', () => resolve(res.statusCode)); });
    req.on('error', reject);
    if (body) req.write(body);
    req.end();
  });
}

const env = useServerAndBrowser({ before, after });

before(async () => {
  target = await startTarget();
  targetPort = target.address().port;
});

after(async () => {
  if (target) target.close();
});

// Waits until the page's socket is listed: probes go through the proxy
// until one of them shows up as a row.
async function waitListed(page) {
  for (let i = 0; i < 100; i++) {
    await viaProxy('GET', `/probe-${i}`).catch(() => 0);
    const shown = await page.waitForSelector(`#rows td[title="/probe-${i}"]`, { timeout: 300 }).catch(() => null);
    if (shown) return page;
  }
  throw new Error('capture page never received a message');
}

async function openCapturePage() {
  const page = await openPage(env.browser.context);
  const res = await page.goto(`${BASE_URL}/tool/proxy`, { waitUntil: 'load' });
  assert.equal(res.status(), 200);
  return waitListed(page);
}

test('an exchange becomes a row whose request and response can be inspected', async () => {
  const page = await openCapturePage();
  try {
    const status = await viaProxy('POST', '/json?x=1', '{"name":"<b>x</b>","n":1}');
    assert.equal(status, 200);
    const row = page.locator('#rows tr', { has: page.locator('td[title="/json"]') });
    await row.locator('td.result').filter({ hasText: '200' }).waitFor();
    const cells = await row.locator('td').allTextContents();
    assert.equal(cells[1], 'POST');
    assert.equal(cells[3], `http://127.0.0.1:${targetPort}`);
    assert.equal(cells[4], `127.0.0.1:${targetPort}`);
    assert.equal(cells[5], '/json');
    // The newest exchange is on top.
    assert.equal(await page.locator('#rows tr').first().getAttribute('data-uuid'), await row.getAttribute('data-uuid'));

    await row.locator('td').nth(3).click();
    assert.match(await row.evaluate((tr) => getComputedStyle(tr.cells[0]).backgroundColor), /rgba\(0, 255, 208/);
    const param = await page.locator('#req-param').textContent();
    assert.match(param, /^\{\n {4}"name": "<b>x<\/b>",\n {4}"n": 1\n\}\n\n\{"name":"<b>x<\/b>","n":1\}$/);
    assert.equal(await page.locator('#req-param b').count(), 0);
    await page.click('#req-box a[data-pane="req-headers"]');
    assert.match(await page.locator('#req-headers').textContent(), /^POST \/json\?x=1 HTTP\/1\.1\r?\nHost: 127\.0\.0\.1:/);
    // The gzip body arrives decoded, pretty-printed as JSON.
    assert.equal(await page.locator('#body-type').inputValue(), 'JSON');
    await page.locator('#res-pretty .CodeMirror').waitFor();
    const pretty = await page.evaluate(() => document.querySelector('#res-pretty .CodeMirror').CodeMirror.getValue());
    assert.deepEqual(JSON.parse(pretty), { ok: true, got: '{"name":"<b>x</b>","n":1}' });
    await page.click('#body-mode button[data-mode="raw"]');
    assert.equal(await page.locator('#res-raw').textContent(), '{"ok":true,"got":"{\\"name\\":\\"<b>x</b>\\",\\"n\\":1}"}');
    assert.equal(await page.locator('#body-type').isVisible(), false);
    await page.click('#res-box a[data-pane="res-headers"]');
    const head = await page.locator('#res-headers').textContent();
    assert.match(head, /^HTTP\/1\.1 200 OK\r?\n/);
    assert.match(head, /X-Mark: <i>head<\/i>/);
    assert.equal(await page.locator('#res-headers i').count(), 0);

    // The resend links carry the captured request.
    const local = await row.locator('a', { hasText: '本地请求' }).getAttribute('href');
    const q = new URLSearchParams(local.split('?')[1]);
    assert.equal(q.get('u'), `http://127.0.0.1:${targetPort}/json`);
    assert.equal(q.get('p'), '{"name":"<b>x</b>","n":1}');
    assert.equal(q.get('m'), 'POST');
    assert.match(await row.locator('a', { hasText: '线上请求' }).getAttribute('href'), /tool\/gp\?u=/);
    assert.deepEqual(page.problems, []);
  } finally {
    await page.close();
  }
});

test('an HTML body previews in a frame whose scripts cannot run', async () => {
  const page = await openCapturePage();
  try {
    assert.equal(await viaProxy('GET', '/page'), 404);
    const row = page.locator('#rows tr', { has: page.locator('td[title="/page"]') });
    await row.locator('td.result').filter({ hasText: '404' }).waitFor();
    await row.locator('td').nth(5).click();
    assert.equal(await page.locator('#body-type').inputValue(), 'HTML');
    assert.equal(await page.locator('#injected').count(), 0);
    await page.click('#body-mode button[data-mode="preview"]');
    const frame = page.frameLocator('#res-preview');
    assert.equal(await frame.locator('#injected').textContent(), 'not here');
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    assert.equal(await page.locator('#res-preview').getAttribute('sandbox'), '');
  } finally {
    await page.close();
  }
});

test('the host filter keeps only the listed hosts; the help dialog', async () => {
  const page = await openCapturePage();
  try {
    page.once('dialog', (d) => d.accept());
    await page.fill('#filter_url', 'other.example');
    await page.click('#filter-save');
    await viaProxy('GET', '/filtered-out');
    await page.fill('#filter_url', `127.0.0.1:${targetPort}`);
    page.once('dialog', (d) => d.accept());
    await page.click('#filter-save');
    await viaProxy('GET', '/kept');
    await page.waitForSelector('#rows td[title="/kept"]');
    assert.equal(await page.locator('#rows td[title="/filtered-out"]').count(), 0);
    await page.click('#filter-clear');
    assert.equal(await page.evaluate(() => localStorage.getItem('filter_url')), null);
    await page.click('#footer .help');
    await page.locator('#help-dialog .port').filter({ hasText: '9999' }).waitFor();
    assert.equal(await page.locator('#help-dialog ol li').count(), 5);
    assert.equal(await page.locator('#help-dialog img').getAttribute('src'), '/static/img/proxy.png');
  } finally {
    await page.close();
  }
});

test('after the program restarts the page reconnects by itself and lists new exchanges', async () => {
  const page = await openCapturePage();
  try {
    await env.server.stop();
    env.server = await startServer();
    await waitListed(page);
    assert.equal(await viaProxy('GET', '/after-restart'), 404);
    await page.waitForSelector('#rows td[title="/after-restart"]');
  } finally {
    await page.close();
  }
});

test('after a restart new exchanges never land on the rows of the earlier process', async () => {
  const page = await openCapturePage();
  try {
    assert.equal(await viaProxy('POST', '/json?before', '{"k":"before"}'), 200);
    const old = page.locator('#rows tr', { has: page.locator('td[title="/json"]') });
    await old.locator('td.result').filter({ hasText: '200' }).waitFor();
    const oldUuid = Number(await old.getAttribute('data-uuid'));
    await env.server.stop();
    env.server = await startServer();
    await waitListed(page);
    // Numbers start again at 1: go past the old row's number with 404s.
    for (let i = 0; i <= oldUuid; i++) assert.equal(await viaProxy('GET', `/new-${i}`), 404);
    await page.waitForSelector(`#rows td[title="/new-${oldUuid}"]`);
    const fresh = page.locator('#rows tr', { has: page.locator(`td[title="/new-${oldUuid}"]`) });
    await fresh.locator('td.result').filter({ hasText: '404' }).waitFor();
    // The old row keeps its own result and texts.
    assert.equal(await old.locator('td.result').textContent(), '200');
    assert.equal(await page.locator(`#rows tr[data-uuid="${oldUuid}"]`).count(), 2);
    assert.match(await old.getAttribute('class'), /earlier/);
    await old.locator('td').nth(5).click();
    assert.match(await page.locator('#req-param').textContent(), /"k":"before"/);
    await page.click('#body-mode button[data-mode="raw"]');
    assert.match(await page.locator('#res-raw').textContent(), /"got":"\{\\"k\\":\\"before\\"\}"/);
    await fresh.locator('td').nth(5).click();
    assert.equal(await page.locator('#req-param').textContent(), '\n\n');
    assert.match(await page.locator('#res-raw').textContent(), /not here/);
    assert.equal(await page.locator('#rows tr.restart-mark').count(), 1);
  } finally {
    await page.close();
  }
});

test('a browser configured to use the proxy browses through it and the page lists what it loaded', async () => {
  const page = await openCapturePage();
  // Chromium sends loopback traffic around a proxy unless told not to.
  const proxied = await launchBrowser(['--proxy-server=http://127.0.0.1:9999', '--proxy-bypass-list=<-loopback>']);
  try {
    const tab = await proxied.context.newPage();
    const res = await tab.goto(`http://127.0.0.1:${targetPort}/browsed-page`, { waitUntil: 'load' });
    assert.equal(res.status(), 404);
    assert.equal(await tab.locator('#injected').textContent(), 'not here');
    const row = page.locator('#rows tr', { has: page.locator('td[title="/browsed-page"]') });
    await row.locator('td.result').filter({ hasText: '404' }).waitFor();
    const cells = await row.locator('td').allTextContents();
    assert.equal(cells[1], 'GET');
    assert.equal(cells[4], `127.0.0.1:${targetPort}`);
    assert.deepEqual(page.problems, []);
  } finally {
    await proxied.close();
    await page.close();
  }
});
