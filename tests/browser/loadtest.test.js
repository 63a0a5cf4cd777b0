'use strict';
// The load-test panel of the workbench in a real browser: the texts of a
// composed request (address, parameters, cookies, headers) come back in the
// final report's summary line, which the page inserts as HTML; markup in
// them must show as text and never run in the tools' origin. The request is
// composed through the page's address parameters, as a link from another
// page would compose it.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { BASE_URL, openPage, useServerAndBrowser } = require('./harness');

let target;
let base;
let hits = 0;

const env = useServerAndBrowser({ before, after });

before(async () => {
  target = http.createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      hits += 1;
      res.writeHead(200, { 'Content-Type': 'text/plain' });
      res.end('ok');
    });
  });
  await new Promise((resolve) => target.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${target.address().port}`;
});

after(async () => {
  if (target) target.close();
});

test('markup in the request texts shows literally in the load-test summary and never runs', async () => {
  const texts = {
    u: `${base}/load?x=<svg/onload=window.pwned.push('u')>`,
    p: "q=<img src=x onerror=window.pwned.push('p')>",
    c: "k=<img src=x onerror=window.pwned.push('c')>",
    h: "X-Mark:<img src=x onerror=window.pwned.push('h')>",
    m: 'POST',
  };
  const query = Object.entries(texts).map(([k, v]) => `${k}=${encodeURIComponent(v)}`).join('&');
  const page = await openPage(env.browser.context);
  try {
    await page.goto(`${BASE_URL}/tool/post?${query}`, { waitUntil: 'load' });
    await page.evaluate(() => { window.pwned = []; });
    await page.locator('#getresult p', { hasText: '接入成功！！！' }).waitFor({ state: 'attached' });
    assert.equal(await page.inputValue('#param'), texts.p);
    await page.click('#testing');
    await page.fill('#num', '2');
    await page.fill('#num_c', '1');
    const before = hits;
    await page.click('#wsdosend');
    await page.waitForFunction(() => document.querySelector('#wsdosend').textContent === '发起压力测试', null,
      { timeout: 60000 });
    assert.equal(hits - before, 2, 'the test ran against the target');

    const result = page.locator('#getresult');
    // An image that failed to load would have run its handler by now.
    await page.waitForTimeout(500);
    assert.deepEqual(await page.evaluate(() => window.pwned), [], 'no handler from the texts ran');
    assert.equal(await result.locator('img, svg').count(), 0, 'no element was made from the texts');
    const shown = await result.textContent();
    assert.match(shown, /Success Num:2/);
    for (const key of ['u', 'p', 'c', 'h']) {
      assert.ok(shown.includes(texts[key]), `"${key}" shows as text: ${shown}`);
    }
    assert.deepEqual(page.problems, []);
  } finally {
    await page.close();
  }
});

test('the live chart, the histogram and the exports of a detailed run', async () => {
  let sockets = 0;
  const slow = http.createServer((req, res) => {
    req.resume();
    req.on('end', () => setTimeout(() => { res.writeHead(200); res.end('slow'); }, 150));
  });
  slow.on('connection', () => { sockets += 1; });
  await new Promise((resolve) => slow.listen(0, '127.0.0.1', resolve));
  const page = await openPage(env.browser.context);
  try {
    const url = `http://127.0.0.1:${slow.address().port}/slow`;
    await page.goto(`${BASE_URL}/tool/post?u=${encodeURIComponent(url)}&m=GET`, { waitUntil: 'load' });
    await page.locator('#getresult p', { hasText: '接入成功！！！' }).waitFor({ state: 'attached' });
    await page.click('#testing');
    await page.fill('#num', '24');
    await page.fill('#num_c', '1');
    await page.getByLabel('保持连接(keep-alive)').check();
    await page.click('#wsdosend');

    // While the test runs the chart has points and the progress line counts.
    await page.waitForFunction(() => window.LoadTestReport.livePoints() >= 1, null, { timeout: 30000 });
    assert.equal(await page.locator('#wsdosend').isDisabled(), true, 'still running');
    assert.match(await page.textContent('#lt_live'), /已完成 \d+ \/ 24 \(\d+\.\d%\)/);
    const inked = await page.evaluate(() => {
      const canvas = document.querySelector('#lt_chart canvas');
      const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      let n = 0;
      for (let i = 3; i < data.length; i += 4) if (data[i] > 0) n += 1;
      return n;
    });
    assert.ok(inked > 0, 'the chart is drawn');
    const shot = path.join(os.tmpdir(), 'wickmere-loadtest-live.png');
    await page.locator('#lt_extra').screenshot({ path: shot });
    assert.ok(fs.statSync(shot).size > 1000);

    await page.waitForFunction(() => document.querySelector('#wsdosend').textContent === '发起压力测试', null,
      { timeout: 60000 });
    assert.equal(sockets, 1, 'keep-alive: one connection for the one worker');
    assert.match(await page.textContent('#getresult'), /Success Num:24.*Latency p99:/s);
    assert.equal(await page.locator('#lt_hist canvas').count(), 1, 'the histogram is drawn');

    const grab = async (selector) => {
      const [download] = await Promise.all([page.waitForEvent('download'), page.click(selector)]);
      return fs.readFileSync(await download.path(), 'utf8');
    };
    const report = JSON.parse(await grab('#lt_export_json'));
    assert.equal(report.success, 24);
    assert.equal(report.mode.keepalive, true);
    assert.equal(report.per_second.reduce((sum, s) => sum + s[1], 0), 24);
    const csv = (await grab('#lt_export_csv')).split('\r\n');
    assert.equal(csv[0], 'second,requests,errors,bytes,p50_ms,p99_ms');
    const perSecond = csv.slice(1, csv.indexOf(''));
    assert.equal(perSecond.length, report.per_second.length);
    assert.equal(perSecond.reduce((sum, line) => sum + Number(line.split(',')[1]), 0), 24);
    assert.ok(csv.includes('success,24'), csv.join('\n'));
    const scenario = await grab('#lt_export_tsung');
    assert.match(scenario, /<tsung /);
    assert.match(scenario, /<http url="\/slow" method="GET"/);
    assert.deepEqual(page.problems, []);
  } finally {
    await page.close();
    slow.close();
  }
});
