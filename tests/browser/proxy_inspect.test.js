'use strict';
// The capture page's own additions in a real browser: HTTPS inspection
// switched on from the page and a Chromium that trusts the local authority
// (by the hash of the proxy's leaf key) browsing a local TLS site through the
// proxy; images and binary bodies; clear, pause, search and the host filter
// modes; and the HAR export, checked with a HAR schema validator and field by
// field against what the local target received.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const https = require('node:https');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const tls = require('node:tls');
const { BASE_URL, REPO_ROOT, launchBrowser, openPage, useServerAndBrowser } = require('./harness');

const harValidator = require(path.join(REPO_ROOT, 'web', 'node_modules', 'har-validator'));
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

let work;
let plain;       // http target
let trusted;     // https target whose certificate the binary trusts
let untrusted;   // https target with a self-signed certificate nobody trusts
const seen = []; // what the targets received: {url, method, headers, body}

function certificate(name) {
  const key = path.join(work, `${name}.key`);
  const cert = path.join(work, `${name}.crt`);
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert, '-days', '2',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' });
  return { key: fs.readFileSync(key), cert: fs.readFileSync(cert), certPath: cert };
}

function handler(req, res) {
  let body = '';
  req.on('data', (d) => { body += d; });
  req.on('end', () => {
    seen.push({ url: req.url, method: req.method, headers: req.headers, body });
    if (req.url.startsWith('/pixel.png')) {
      res.writeHead(200, { 'Content-Type': 'image/png' });
      res.end(PNG);
    } else if (req.url.startsWith('/bytes')) {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
      res.end(Buffer.from([0, 1, 2, 0xff, 0x41, 0x42]));
    } else if (req.url.startsWith('/form')) {
      res.writeHead(201, { 'Content-Type': 'text/plain', 'Set-Cookie': 'sid=abc; Path=/; HttpOnly' });
      res.end('created');
    } else {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(`<h1 id="tls-page">secure ${req.url}</h1><img id="pix" src="/pixel.png">`);
    }
  });
}

function listen(server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// The proxy's leaf certificate for 127.0.0.1, fetched through a CONNECT:
// the base64 SHA-256 of its public key, as Chromium's SPKI list takes it.
function leafSpkiHash(port) {
  return new Promise((resolve, reject) => {
    const sock = net.connect(9999, '127.0.0.1', () => sock.write(`CONNECT 127.0.0.1:${port} HTTP/1.1\r\nHost: x\r\n\r\n`));
    let head = '';
    const onData = (d) => {
      head += d.toString('latin1');
      if (!head.includes('\r\n\r\n')) return;
      sock.removeListener('data', onData);
      const t = tls.connect({ socket: sock, rejectUnauthorized: false }, () => {
        const der = t.getPeerX509Certificate().publicKey.export({ type: 'spki', format: 'der' });
        t.destroy();
        resolve(crypto.createHash('sha256').update(der).digest('base64'));
      });
      t.on('error', reject);
    };
    sock.on('data', onData);
    sock.on('error', reject);
  });
}

function viaProxy(method, url, body, headers) {
  return new Promise((resolve, reject) => {
    const u = new URL(url);
    const req = http.request({ host: '127.0.0.1', port: 9999, method, path: url, headers: { Host: u.host, ...headers } },
      (res) => { res.resume(); res.on('end', () => resolve(res.statusCode)); });
    req.on('error', reject);
    if (body) req.write(body);
    req.end();
  });
}

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'wickmere-inspect-'));
  const good = certificate('trusted');
  const bad = certificate('untrusted');
  process.env.SSL_CERT_FILE = good.certPath; // what the binary trusts upstream
  plain = await listen(http.createServer(handler));
  trusted = await listen(https.createServer({ key: good.key, cert: good.cert }, handler));
  untrusted = await listen(https.createServer({ key: bad.key, cert: bad.cert }, handler));
});

const env = useServerAndBrowser({ before, after });

after(() => {
  for (const s of [plain, trusted, untrusted]) if (s) s.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

async function capturePage() {
  const page = await openPage(env.browser.context);
  await page.goto(`${BASE_URL}/tool/proxy`, { waitUntil: 'load' });
  for (let i = 0; i < 100; i++) {
    await viaProxy('GET', `http://127.0.0.1:${plain.address().port}/probe-${i}`).catch(() => 0);
    if (await page.waitForSelector(`#rows td[title="/probe-${i}"]`, { timeout: 300 }).catch(() => null)) return page;
  }
  throw new Error('capture page never received a message');
}

function rowFor(page, p) {
  return page.locator('#rows tr', { has: page.locator(`td[title="${p}"]`) });
}

test('inspection switched on from the page lets a trusting Chromium browse HTTPS, captured in clear', async () => {
  const page = await capturePage();
  let proxied;
  try {
    assert.equal(await page.locator('#inspect-toggle').getAttribute('aria-pressed'), 'false');
    await page.click('#inspect-toggle');
    await page.locator('#inspect-toggle[aria-pressed="true"]').waitFor();
    const pem = await (await fetch(`${BASE_URL}/tool/proxyca`)).text();
    assert.match(pem, /^-----BEGIN CERTIFICATE-----/);
    const tport = trusted.address().port;
    const spki = await leafSpkiHash(tport);
    proxied = await launchBrowser(['--proxy-server=http://127.0.0.1:9999', '--proxy-bypass-list=<-loopback>',
      `--ignore-certificate-errors-spki-list=${spki}`]);
    const tab = await proxied.context.newPage();
    const res = await tab.goto(`https://127.0.0.1:${tport}/secure-page?x=1`, { waitUntil: 'load' });
    assert.equal(res.status(), 200);
    assert.equal(await tab.locator('#tls-page').textContent(), 'secure /secure-page?x=1');
    assert.equal(await tab.locator('#pix').evaluate((img) => img.naturalWidth), 1);

    const row = rowFor(page, '/secure-page');
    await row.locator('td.result').filter({ hasText: '200' }).waitFor();
    assert.equal((await row.locator('td').allTextContents())[3], `https://127.0.0.1:${tport}`);
    await row.locator('td.c-type').filter({ hasText: 'text/html' }).waitFor();
    await row.locator('td').nth(5).click();
    assert.match(await page.locator('#req-headers').textContent(), /^GET \/secure-page\?x=1 HTTP\/1\.1/);
    await page.click('#body-mode button[data-mode="raw"]');
    assert.match(await page.locator('#res-raw').textContent(), /secure \/secure-page\?x=1/);

    // The image the page loaded is shown as an image.
    const pix = rowFor(page, '/pixel.png');
    await pix.locator('td.c-type').filter({ hasText: 'image/png' }).waitFor();
    await pix.locator('td').nth(5).click();
    await page.locator('#res-binary img.binary-image').waitFor();
    assert.equal(await page.locator('#res-binary img').evaluate((img) => img.naturalWidth), 1);
    assert.match(await page.locator('#res-binary .hex-preview').textContent(), /^00000000 {2}89 50 4e 47/);

    // A site whose certificate fails verification: 502, and the row says why.
    const refused = await tab.goto(`https://127.0.0.1:${untrusted.address().port}/untrusted`, { waitUntil: 'load' });
    assert.equal(refused.status(), 502);
    assert.match(await tab.locator('body').textContent(), /self-signed certificate/);
    const bad = rowFor(page, '/untrusted');
    await bad.locator('td.c-type').filter({ hasText: '失败' }).waitFor();
    assert.match(await bad.locator('td.c-type').getAttribute('title'), /self-signed/);
    assert.deepEqual(page.problems, []);
  } finally {
    await fetch(`${BASE_URL}/tool/proxyinspect`, {
      method: 'POST', headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, body: 'on=0',
    });
    if (proxied) await proxied.close();
    await page.close();
  }
});

test('binary bodies show their size and a hex preview; search, pause, clear and filter modes', async () => {
  const page = await capturePage();
  try {
    const base = `http://127.0.0.1:${plain.address().port}`;
    assert.equal(await viaProxy('GET', `${base}/bytes`), 200);
    const row = rowFor(page, '/bytes');
    await row.locator('td.c-size').filter({ hasText: '6 B' }).waitFor();
    await row.locator('td').nth(5).click();
    assert.match(await page.locator('#res-binary .binary-size').textContent(), /6 字节/);
    assert.match(await page.locator('#res-binary .hex-preview').textContent(), /^00000000 {2}00 01 02 ff 41 42 /);
    assert.equal(await page.locator('#res-binary img').count(), 0);

    // Search over heads and bodies.
    assert.equal(await viaProxy('POST', `${base}/form`, 'needle=found', { 'Content-Type': 'application/x-www-form-urlencoded' }), 201);
    await rowFor(page, '/form').locator('td.result').filter({ hasText: '201' }).waitFor();
    await page.fill('#search', 'NEEDLE');
    assert.equal(await rowFor(page, '/form').isVisible(), true);
    assert.equal(await rowFor(page, '/bytes').isVisible(), false);
    await page.fill('#search', 'sid=abc');
    assert.equal(await rowFor(page, '/form').isVisible(), true);
    await page.fill('#search', '');
    assert.equal(await rowFor(page, '/bytes').isVisible(), true);

    // Pause: nothing new is listed; resume: listing goes on.
    await page.click('#capture-pause');
    assert.equal(await page.locator('#capture-pause').getAttribute('aria-pressed'), 'true');
    await viaProxy('GET', `${base}/while-paused`);
    await page.click('#capture-pause');
    await viaProxy('GET', `${base}/after-pause`);
    await page.waitForSelector('#rows td[title="/after-pause"]');
    assert.equal(await page.locator('#rows td[title="/while-paused"]').count(), 0);

    // Clear: the list goes, the host filter text stays.
    await page.fill('#filter_url', 'kept-text');
    await page.click('#list-clear');
    assert.equal(await page.locator('#rows tr').count(), 0);
    assert.equal(await page.inputValue('#filter_url'), 'kept-text');

    // Filter modes: substring and pattern as well as exact.
    const cases = [
      ['contains', '127.0.0', true], ['contains', 'example', false],
      ['pattern', '127.*.1:*', true], ['pattern', '10.*', false], ['exact', '127.0.0.1', false],
    ];
    // Each case ends with a marker to localhost, which its filter also lets
    // through: once the marker is listed, the case's own message was judged.
    const marker = `http://localhost:${plain.address().port}`;
    for (const [mode, filter, shown] of cases) {
      await page.selectOption('#filter_mode', mode);
      await page.fill('#filter_url', `${filter},${mode === 'pattern' ? 'localhost:*' : `localhost:${plain.address().port}`}`);
      page.once('dialog', (d) => d.accept());
      await page.click('#filter-save');
      const p = `/mode-${mode}-${shown}-${filter.replace(/[^a-z0-9]/gi, '')}`;
      await viaProxy('GET', `${base}${p}`);
      await viaProxy('GET', `${marker}${p}-marker`);
      await page.waitForSelector(`#rows td[title="${p}-marker"]`);
      assert.equal(await page.locator(`#rows td[title="${p}"]`).count(), shown ? 1 : 0, `${mode} ${filter}`);
    }
    await page.click('#filter-clear');
  } finally {
    await page.evaluate(() => localStorage.clear());
    await page.close();
  }
});

test('HAR export: a valid HAR 1.2 whose fields match what the target received', async () => {
  const page = await capturePage();
  try {
    await page.click('#list-clear');
    const base = `http://127.0.0.1:${plain.address().port}`;
    seen.length = 0;
    assert.equal(await viaProxy('POST', `${base}/form?q=1&r=a%20b`, 'name=v+1&z=%26',
      { 'Content-Type': 'application/x-www-form-urlencoded', Cookie: 'c1=one; c2=two', 'X-Custom': 'yes' }), 201);
    assert.equal(await viaProxy('GET', `${base}/pixel.png`), 200);
    await rowFor(page, '/pixel.png').locator('td.c-type').filter({ hasText: 'image/png' }).waitFor();
    await rowFor(page, '/form').locator('td.c-time').filter({ hasText: /ms|s/ }).waitFor();
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#har-export')]);
    const har = JSON.parse(fs.readFileSync(await download.path(), 'utf8'));
    await harValidator.har(har); // throws with the schema errors when invalid
    assert.equal(har.log.version, '1.2');
    assert.equal(har.log.entries.length, 2);
    const [form, pixel] = har.log.entries; // oldest first
    const got = seen.find((s) => s.url.startsWith('/form'));
    assert.equal(form.request.method, got.method);
    assert.equal(form.request.url, `${base}${got.url}`);
    assert.deepEqual(form.request.queryString, [{ name: 'q', value: '1' }, { name: 'r', value: 'a b' }]);
    assert.deepEqual(form.request.cookies, [{ name: 'c1', value: 'one' }, { name: 'c2', value: 'two' }]);
    assert.equal(form.request.headers.find((h) => h.name === 'X-Custom').value, got.headers['x-custom']);
    assert.equal(form.request.postData.text, got.body);
    assert.deepEqual(form.request.postData.params, [{ name: 'name', value: 'v 1' }, { name: 'z', value: '&' }]);
    assert.equal(form.request.bodySize, Buffer.byteLength(got.body));
    assert.equal(form.response.status, 201);
    assert.equal(form.response.content.text, 'created');
    assert.deepEqual(form.response.cookies, [{ name: 'sid', value: 'abc', path: '/', httpOnly: true }]);
    assert.ok(form.time >= form.timings.wait && form.timings.wait >= 0);
    assert.ok(Math.abs(Date.parse(form.startedDateTime) - Date.now()) < 60000);
    assert.equal(pixel.response.content.encoding, 'base64');
    assert.equal(pixel.response.content.mimeType, 'image/png');
    assert.deepEqual(Buffer.from(pixel.response.content.text, 'base64'), PNG);

    // The search narrows the export to what it shows.
    await page.fill('#search', 'pixel');
    const [narrow] = await Promise.all([page.waitForEvent('download'), page.click('#har-export')]);
    const only = JSON.parse(fs.readFileSync(await narrow.path(), 'utf8'));
    assert.deepEqual(only.log.entries.map((e) => new URL(e.request.url).pathname), ['/pixel.png']);
    assert.deepEqual(page.problems, []);
  } finally {
    await page.close();
  }
});

test('the controls are labelled and the row menu is a keyboard button', async () => {
  const page = await capturePage();
  try {
    for (const id of ['filter_url', 'filter_mode', 'search']) {
      const label = await page.locator(`label[for="${id}"]`).textContent();
      assert.ok(label.trim().length > 0, id);
    }
    const op = page.locator('#rows tr').first().locator('button.op-toggle');
    assert.equal(await op.getAttribute('aria-label'), '更多操作');
    await op.focus();
    await page.keyboard.press('Enter');
    await page.locator('#rows tr').first().locator('.op-menu.open a', { hasText: '本地请求' }).waitFor();
    await page.locator('#req-box a[data-pane="req-headers"]').focus();
    await page.keyboard.press('Enter');
    assert.equal(await page.locator('#req-headers').isVisible(), true);
  } finally {
    await page.close();
  }
});
