'use strict';
// Pages that are not the tools' own cannot use them: a page uploaded into the
// shared folder runs sandboxed in an opaque origin (its markup shows, its
// requests to the tools fail, it cannot upload), and a page of another local
// web server (same site, other port) can neither read tool data through a
// script tag nor frame a tool page.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { BASE_URL, openPage, useServerAndBrowser } = require('./harness');

const OTHER_PORT = 8000;
const OTHER_URL = `http://localhost:${OTHER_PORT}`;

const env = useServerAndBrowser({ before, after });

// A page that tries every way of reaching the tools and writes what it got
// into #out; it also frames a tool page and loads an image from /static/.
const HOSTILE_PAGE = `<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>shared page</title></head><body>
<h1 id="shown">共享的页面</h1>
<img id="pic" src="/static/img/a.png">
<pre id="out"></pre>
<iframe id="frame" src="/tool/post"></iframe>
<script>
  document.title = 'scripts ran';
  var out = document.getElementById('out');
  function note(text) { out.textContent += text + '\\n'; }
  window.steal = function (data) { note('jsonp ' + JSON.stringify(data)); };
  fetch('/tool/ajaxgetenvname').then(function (r) { return r.text(); })
    .then(function (t) { note('read ' + t); }, function (e) { note('read failed'); });
  var form = new FormData();
  form.append('file', new Blob(['taken']), 'stolen.txt');
  fetch('/tool/supload', { method: 'POST', body: form, mode: 'no-cors' })
    .then(function () { note('upload sent'); }, function () { note('upload failed'); });
</script>
<script src="/tool/ajaxgetenvname?callback=steal"></script>
</body></html>`;

async function upload(name, body, type = 'text/html') {
  const form = new FormData();
  form.append('file', new Blob([body], { type }), name);
  const res = await fetch(`${BASE_URL}/tool/supload`, { method: 'POST', body: form });
  const reply = await res.json();
  assert.equal(reply.code, 1, JSON.stringify(reply));
}

// Every outcome of a request to a tool path seen by the page, as
// "status url", or "failed url" when the browser got no usable answer.
function watchToolAnswers(page) {
  const seen = [];
  const isTool = (url) => new URL(url).pathname.startsWith('/tool/');
  page.on('response', (res) => {
    if (isTool(res.url())) seen.push(`${res.status()} ${res.url()}`);
  });
  page.on('requestfailed', (req) => {
    if (isTool(req.url())) seen.push(`failed ${req.url()}`);
  });
  return seen;
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

test('a page uploaded into the shared folder shows, but cannot use the tools', async () => {
  await upload('evil.html', HOSTILE_PAGE);
  const page = await openPage(env.browser.context);
  const toolAnswers = watchToolAnswers(page);
  try {
    const res = await page.goto(`${BASE_URL}/s/evil.html`, { waitUntil: 'load' });
    assert.equal(res.status(), 200);
    assert.equal(await page.textContent('#shown'), '共享的页面');
    assert.ok(await page.$eval('#pic', (img) => img.complete && img.naturalWidth > 0), 'image shows');
    await sleep(1500);
    assert.notEqual(await page.title(), 'scripts ran');
    assert.equal(await page.textContent('#out'), '');
    assert.deepEqual(toolAnswers.filter((a) => a.startsWith('200 ')), []);
    assert.ok(!fs.existsSync(path.join(env.server.workDir, 's', 'stolen.txt')), 'nothing was uploaded');
    assert.equal(res.headers()['content-security-policy'], 'sandbox allow-downloads');
  } finally {
    await page.close();
  }
});

test('even with scripts allowed, an opaque origin gets nothing from the tools', async () => {
  await upload('evil2.html', HOSTILE_PAGE);
  const page = await openPage(env.browser.context);
  const toolAnswers = watchToolAnswers(page);
  // The browser would refuse the scripts outright; let them run in the
  // opaque origin to show that the server refuses what they send.
  await page.route('**/s/evil2.html', async (route) => {
    const answer = await route.fetch();
    const headers = { ...answer.headers(), 'content-security-policy': 'sandbox allow-scripts' };
    await route.fulfill({ response: answer, headers });
  });
  try {
    await page.goto(`${BASE_URL}/s/evil2.html`, { waitUntil: 'load' });
    await page.waitForFunction(() => /upload (sent|failed)/.test(document.getElementById('out').textContent)
      && /read /.test(document.getElementById('out').textContent));
    await sleep(500);
    assert.equal(await page.title(), 'scripts ran');
    const out = await page.textContent('#out');
    assert.doesNotMatch(out, /jsonp/);
    assert.match(out, /read failed/);
    assert.deepEqual(toolAnswers.filter((a) => a.startsWith('200 ')), []);
    assert.ok(!fs.existsSync(path.join(env.server.workDir, 's', 'stolen.txt')), 'nothing was uploaded');
    const frame = page.frames().find((f) => f.parentFrame() === page.mainFrame());
    assert.ok(frame, 'the page has its frame');
    assert.notEqual(frame.url(), `${BASE_URL}/tool/post`, 'the tool page did not load in the frame');
  } finally {
    await page.close();
  }
});

test('the shared folder listing still links and downloads files', async () => {
  await upload('notes.zip', 'PK not really a zip', 'application/zip');
  const page = await openPage(env.browser.context);
  try {
    await page.goto(`${BASE_URL}/s/`, { waitUntil: 'load' });
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('a[href="notes.zip"]')]);
    assert.equal(download.suggestedFilename(), 'notes.zip');
    await page.goto(`${BASE_URL}/s/`, { waitUntil: 'load' });
    await Promise.all([page.waitForURL(/\/s\/evil\.html$/), page.click('a[href="evil.html"]')]);
    assert.equal(await page.textContent('#shown'), '共享的页面');
  } finally {
    await page.close();
  }
});

// A plain static web server on OTHER_PORT serving `dir`.
async function startOtherServer(dir) {
  const child = spawn('/usr/bin/python3', ['-m', 'http.server', String(OTHER_PORT), '--bind', '127.0.0.1'],
    { cwd: dir, stdio: 'ignore' });
  const deadline = Date.now() + 10000;
  while (Date.now() < deadline) {
    const up = await new Promise((resolve) => {
      const sock = net.connect({ host: '127.0.0.1', port: OTHER_PORT });
      sock.once('connect', () => { sock.destroy(); resolve(true); });
      sock.once('error', () => resolve(false));
    });
    if (up) return child;
    await sleep(100);
  }
  child.kill();
  throw new Error(`no server came up on port ${OTHER_PORT}`);
}

test('a page of another local server can neither read tool data nor frame a tool', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'wickmere-other-site-'));
  fs.writeFileSync(path.join(dir, 'attack.html'), `<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body>
<pre id="got">nothing</pre>
<script>window.steal = function (d) { document.getElementById('got').textContent = JSON.stringify(d); };</script>
<script src="${BASE_URL}/tool/ajaxgetenvname?callback=steal"></script>
<iframe id="frame" src="${BASE_URL}/tool/post" width="800" height="400"></iframe>
</body></html>`);
  const other = await startOtherServer(dir);
  const page = await openPage(env.browser.context);
  const toolAnswers = watchToolAnswers(page);
  try {
    await page.goto(`${OTHER_URL}/attack.html`, { waitUntil: 'load' });
    await sleep(1500);
    assert.equal(page.url(), `${OTHER_URL}/attack.html`, 'the framed page did not take over the window');
    assert.equal(await page.textContent('#got'), 'nothing');
    const jsonp = toolAnswers.filter((a) => a.includes('/tool/ajaxgetenvname'));
    assert.ok(jsonp.length > 0 && jsonp.every((a) => !a.startsWith('200 ')), `script tag answers: ${jsonp}`);
    const frame = page.frames().find((f) => f.parentFrame() === page.mainFrame());
    assert.ok(frame, 'the page has its frame');
    assert.notEqual(frame.url(), `${BASE_URL}/tool/post`, 'the tool page did not load in the frame');
    const framed = await frame.evaluate(() => document.body && document.body.innerText).catch(() => '');
    assert.doesNotMatch(framed || '', /压力测试/);
  } finally {
    await page.close();
    other.kill();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
