'use strict';
// Port scan page in a real browser: the connection status, the validation
// alerts, a scan of a port this test opens on 127.0.0.1, and the button
// coming back once the results have stopped.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const { BASE_URL, openPage, useServerAndBrowser } = require('./harness');

const env = useServerAndBrowser({ before, after });

function listen() {
  return new Promise((resolve) => {
    const srv = net.createServer((sock) => sock.destroy());
    srv.listen(0, '127.0.0.1', () => resolve(srv));
  });
}

async function openPortPage() {
  const page = await openPage(env.browser.context);
  const res = await page.goto(`${BASE_URL}/tool/port`, { waitUntil: 'load' });
  assert.equal(res.status(), 200);
  await page.waitForFunction(() => document.querySelector('#serverstatus').textContent === '与服务器连接成功');
  return page;
}

test('validation alerts refuse bad settings and accept the limits', async () => {
  const page = await openPortPage();
  try {
    const cases = [
      { ip: '', time: '2', thread: '10', alert: '请先填写发送信息' },
      { ip: '127.0.0.1', time: '6', thread: '10', alert: '超时时间必须大于0小于5' },
      { ip: '127.0.0.1', time: '0', thread: '10', alert: '超时时间必须大于0小于5' },
      { ip: '127.0.0.1', time: '2', thread: '101', alert: '线程数必须大于0小于500' },
      { ip: '127.0.0.1', time: '2', thread: '0', alert: '线程数必须大于0小于500' },
    ];
    for (const c of cases) {
      await page.fill('#ip', c.ip);
      await page.fill('#numtime', c.time);
      await page.fill('#numthread', c.thread);
      // An alert blocks the click until it is answered, so answer it as it opens.
      let message = null;
      page.once('dialog', (d) => {
        message = d.message();
        d.accept();
      });
      await page.click('#btn');
      assert.equal(message, c.alert, JSON.stringify(c));
      assert.equal(await page.isDisabled('#btn'), false);
    }
    assert.deepEqual(page.problems, []);
  } finally {
    await page.close();
  }
});

test('a scan lists the open port and the button returns after the quiet period', async () => {
  const open = await listen();
  const closed = await listen();
  const closedPort = closed.address().port;
  await new Promise((r) => closed.close(r));
  const openPort = open.address().port;
  const page = await openPortPage();
  try {
    await page.fill('#ip', `127.0.0.1:${openPort}`);
    await page.fill('#port', `${closedPort},${openPort}`);
    await page.fill('#numtime', '5');
    await page.fill('#numthread', '100');
    await page.click('#btn');
    assert.equal(await page.isDisabled('#btn'), true);
    const row = page.locator('#output tr');
    await row.first().waitFor();
    const cells = await row.first().locator('td').allTextContents();
    assert.deepEqual(cells, ['127.0.0.1', String(openPort), '开放', '127.0.0.1']);
    // The closed port shows on the current-check line, which empties when the button returns.
    await page.waitForFunction(() => !document.querySelector('#btn').disabled, null, { timeout: 20000 });
    assert.equal(await page.textContent('#checking'), '');
    assert.equal(await row.count(), 1);
    assert.deepEqual(page.problems, []);
  } finally {
    await page.close();
    await new Promise((r) => open.close(r));
  }
});

test('a malformed range shows its row and the page reconnects', async () => {
  const page = await openPortPage();
  try {
    await page.fill('#ip', '127.0.0.1');
    await page.fill('#port', 'a-5');
    await page.click('#btn');
    await page.locator('#output tr td[colspan="3"]').waitFor();
    assert.equal(await page.textContent('#output tr td'), "请检查端口带'-'的书写是否有误");
    await page.waitForFunction(() => document.querySelector('#serverstatus').textContent === '未与服务器连接');
    await page.waitForFunction(() => document.querySelector('#serverstatus').textContent === '与服务器连接成功');
  } finally {
    await page.close();
  }
});
