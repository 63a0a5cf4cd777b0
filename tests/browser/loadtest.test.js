'use strict';
// The load-test panel of the workbench in a real browser: the texts of a
// composed request (address, parameters, cookies, headers) come back in the
// final report's summary line, which the page inserts as HTML; markup in
// them must show as text and never run in the tools' origin. The request is
// composed through the page's address parameters, as a link from another
// page would compose it.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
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
