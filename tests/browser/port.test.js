'use strict';
// Port scan page in a real browser: the connection status, the validation
// alerts, a scan of a port this test opens on 127.0.0.1, and the button
// coming back once the results have stopped.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const { BASE_URL, openPage, useServerAndBrowser } = require('./harness');

const env = useServerAndBrowser({ before, after });

function listen(host = '127.0.0.1') {
  return new Promise((resolve) => {
    const srv = net.createServer((sock) => sock.destroy());
    srv.listen(0, host, () => resolve(srv));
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

test('presets fill the port box with the most common ports', async () => {
  const page = await openPortPage();
  try {
    assert.equal(await page.getAttribute('#ip', 'aria-label'), '域名或者ip，每行一个');
    assert.equal(await page.getAttribute('#port', 'aria-label'), '端口，多个以逗号隔开');
    const expand = (text) => new Set(text.split(',').flatMap((e) => {
      const [a, b = a] = e.split('-').map(Number);
      return Array.from({ length: b - a + 1 }, (_, i) => a + i);
    }));
    for (const [button, n] of [['#preset100', 100], ['#preset1000', 1000]]) {
      await page.click(button);
      const ports = expand(await page.inputValue('#port'));
      assert.equal(ports.size, n, button);
      for (const p of [21, 22, 80, 443, 3306]) assert.ok(ports.has(p), `${button} ${p}`);
    }
    assert.deepEqual(page.problems, []);
  } finally {
    await page.close();
  }
});

test('a scan shows progress, the end line, service names and exports its results', async () => {
  const open = await listen('127.0.0.2');
  const openPort = open.address().port;
  const page = await openPortPage();
  try {
    await page.fill('#ip', '127.0.0.1-3');
    await page.fill('#port', `1-2000,${openPort}`);
    await page.fill('#numtime', '1');
    await page.fill('#numthread', '100');
    await page.click('#btn');
    await page.waitForFunction(() => document.querySelector('#scanend').textContent !== '', null, { timeout: 60000 });
    // The end message ends the scan: no five quiet seconds needed.
    await page.waitForFunction(() => !document.querySelector('#btn').disabled, null, { timeout: 4000 });
    assert.match(await page.textContent('#scanend'), /^扫描结束：开放 1 个，关闭 6002 个，过滤 0 个，用时 [0-9.]+ 秒$/);
    assert.match(await page.textContent('#scanprogress'), /^已检测 6003 \/ 6003 个端口 \(100%\)，速率 \d+ 个\/秒$/);
    const cells = await page.locator('#output tr td').allTextContents();
    assert.deepEqual(cells, ['127.0.0.2', String(openPort), '开放', '127.0.0.2']);
    const service = await page.getAttribute('#output tr td:nth-child(2)', 'data-service');
    assert.match(service, /^\(.+\/tcp\)$/);

    const download = async (button) => {
      const [dl] = await Promise.all([page.waitForEvent('download'), page.click(button)]);
      return { name: dl.suggestedFilename(), text: fs.readFileSync(await dl.path(), 'utf8') };
    };
    const csv = await download('#exportcsv');
    assert.equal(csv.name, 'portscan.csv');
    const name = service.slice(1, -5);
    assert.equal(csv.text, `host,ip,port,protocol,service,status\r\n127.0.0.2,127.0.0.2,${openPort},tcp,${name},open\r\n`);
    const json = await download('#exportjson');
    assert.equal(json.name, 'portscan.json');
    assert.deepEqual(JSON.parse(json.text), [
      { host: '127.0.0.2', ip: '127.0.0.2', port: String(openPort), protocol: 'tcp', service: name, status: 'open' },
    ]);
    const quoted = await page.evaluate(() => ['a,b', 'say "hi"', 'plain'].map(window.portScanExport.csvField));
    assert.deepEqual(quoted, ['"a,b"', '"say ""hi"""', 'plain']);
    assert.deepEqual(page.problems, []);
  } finally {
    await page.close();
    await new Promise((r) => open.close(r));
  }
});

test('an unknown host, an empty port list and a bad entry are shown, not silent', async () => {
  const page = await openPortPage();
  try {
    const cases = [
      { ip: 'no-such-host.invalid', port: '81', text: '无法解析主机: no-such-host.invalid' },
      { ip: '127.0.0.1', port: ',', text: '端口列表为空' },
      { ip: '127.0.0.1', port: '80,http,8o8o', text: '端口格式有误: "8o8o"' },
    ];
    for (const c of cases) {
      await page.fill('#ip', c.ip);
      await page.fill('#port', c.port);
      await page.fill('#numtime', '1');
      await page.waitForFunction(() => !document.querySelector('#btn').disabled, null, { timeout: 4000 });
      await page.click('#btn');
      await page.waitForFunction(() => document.querySelector('#scanend').textContent !== '', null, { timeout: 20000 });
      assert.equal(await page.textContent('#scanerrors'), c.text, JSON.stringify(c));
      assert.equal(await page.isVisible('#scanerrors'), true);
    }
  } finally {
    await page.close();
  }
});
