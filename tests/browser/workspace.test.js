'use strict';
// Environment and project pages in a real browser against the real binary:
// the validation alerts, adding environments and projects (the page reloads
// and the selector lists them), setting and editing variables through the
// table's "修改" link, listing a project's document groups, and stored text
// holding markup shown as plain text. Writes one 1366x768 screenshot per
// page for review (WICKMERE_SCREENSHOTS, default a folder under the system
// temporary folder).

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { BASE_URL, openPage, alertAfterClick, postForm, useServerAndBrowser } = require('./harness');

const SHOTS = process.env.WICKMERE_SCREENSHOTS || path.join(os.tmpdir(), 'wickmere-screenshots');

const env = useServerAndBrowser({ before, after });

async function open(route) {
  const page = await openPage(env.browser.context);
  const res = await page.goto(`${BASE_URL}${route}`, { waitUntil: 'load' });
  assert.equal(res.status(), 200);
  return page;
}

// Clicks `selector`, accepts the alert and waits for the reload that follows.
async function alertThenReload(page, selector) {
  const reloaded = page.waitForNavigation({ waitUntil: 'load' });
  const message = await alertAfterClick(page, selector);
  await reloaded;
  return message;
}

async function options(page) {
  return page.$$eval('#envnamesel option', (os) => os.map((o) => [o.value, o.textContent]));
}

async function tableRows(page) {
  return page.$$eval('#envdisplay tr', (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
}

// Chooses `value` in the selector and waits until the table shows `count` rows
// (after first emptying it, so rows of an earlier choice do not count).
async function choose(page, value, count) {
  await page.$eval('#envdisplay', (b) => { b.textContent = ''; });
  const answered = page.waitForResponse((r) => r.url().endsWith('/tool/ajaxgetenv') || r.url().endsWith('/tool/ajaxgetdoc'));
  await page.selectOption('#envnamesel', value);
  await answered;
  await page.waitForFunction((n) => document.querySelectorAll('#envdisplay tr').length === n, count);
}

test('environment page: empty store, alerts, adding environments and variables', async () => {
  const page = await open('/tool/env');
  try {
    assert.deepEqual(await options(page), [['-1', '请选择要环境项目']]);
    assert.deepEqual(await page.$$eval('#envdisplay tr', (r) => r.length), 0);
    assert.equal(await page.getAttribute('#envname', 'placeholder'), '环境项目名称');

    assert.equal(await alertAfterClick(page, '#ajaxaddenv'), '环境项目名称不能为空');
    assert.equal(await alertAfterClick(page, '#ajaxaddenvKeyValue'), '参数不能为空');

    await page.fill('#envname', 'dev <b>本地</b>');
    assert.equal(await alertThenReload(page, '#ajaxaddenv'), '添加成功，请去添加环境变量吧');
    await page.fill('#envname', 'test');
    assert.equal(await alertThenReload(page, '#ajaxaddenv'), '添加成功，请去添加环境变量吧');
    assert.deepEqual(await options(page), [
      ['-1', '请选择要环境项目'],
      ['1', 'dev <b>本地</b>'],
      ['2', 'test'],
    ]);
    assert.equal(await page.$$eval('#envnamesel b', (b) => b.length), 0);

    // A new environment has no variables.
    await choose(page, '1', 0);

    // Missing key or value is refused before anything is sent.
    await page.fill('#envkey', 'host');
    assert.equal(await alertAfterClick(page, '#ajaxaddenvKeyValue'), '参数不能为空');

    await page.fill('#envkey', '<i>host</i>');
    await page.fill('#envvalue', 'a&b <script>window.injected = 1</script>');
    assert.equal(await alertAfterClick(page, '#ajaxaddenvKeyValue'), '添加或修改成功');
    await page.fill('#envkey', 'port');
    await page.fill('#envvalue', '8080');
    assert.equal(await alertAfterClick(page, '#ajaxaddenvKeyValue'), '添加或修改成功');

    await choose(page, '2', 0);
    await choose(page, '1', 2);
    const rows = await tableRows(page);
    assert.deepEqual(rows, [
      ['<i>host</i>', 'a&b <script>window.injected = 1</script>', '修改'],
      ['port', '8080', '修改'],
    ]);
    assert.equal(await page.$$eval('#envdisplay i, #envdisplay script', (e) => e.length), 0);
    assert.equal(await page.evaluate(() => window.injected), undefined);

    // "清空" empties both inputs; "修改" copies a row back into them.
    await page.click('#ajaxclearenvKeyValue');
    assert.equal(await page.inputValue('#envkey'), '');
    assert.equal(await page.inputValue('#envvalue'), '');
    await page.click('#envdisplay tr:nth-child(2) a');
    assert.equal(await page.inputValue('#envkey'), 'port');
    assert.equal(await page.inputValue('#envvalue'), '8080');

    await page.fill('#envvalue', '9443');
    assert.equal(await alertAfterClick(page, '#ajaxaddenvKeyValue'), '添加或修改成功');
    await choose(page, '1', 2);
    assert.deepEqual((await tableRows(page))[1], ['port', '9443', '修改']);

    // The page stored exactly what was typed, under the chosen environment only.
    assert.deepEqual(await postForm('/tool/ajaxgetenv', { envnamesel: '1' }), {
      code: 1, msg: 'OK', data: { env: { '<i>host</i>': 'a&b <script>window.injected = 1</script>', port: '9443' } },
    });
    assert.deepEqual(await postForm('/tool/ajaxgetenv', { envnamesel: '2' }), { code: 1, msg: 'OK', data: { env: {} } });

    // Back at the first option nothing changes.
    await page.selectOption('#envnamesel', '-1');
    assert.equal((await tableRows(page)).length, 2);

    assert.deepEqual(page.problems, []);
    await page.setViewportSize({ width: 1366, height: 768 });
    fs.mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: path.join(SHOTS, 'env.png') });
  } finally {
    await page.close();
  }
});

test('an environment added elsewhere shows up as the last option on the next load', async () => {
  assert.equal((await postForm('/tool/ajaxaddenv', { name: 'staging' })).code, 1);
  const page = await open('/tool/env');
  try {
    const opts = await options(page);
    assert.deepEqual(opts[opts.length - 1], ['3', 'staging']);
  } finally {
    await page.close();
  }
});

test('project page: alerts, adding a project and its document groups', async () => {
  const page = await open('/tool/project');
  try {
    assert.deepEqual(await options(page), [['-1', '请选择要工程']]);
    assert.equal(await page.getAttribute('#docname', 'placeholder'), '项目名称');
    assert.equal(await page.getAttribute('#fenzu', 'placeholder'), '分组名称');

    assert.equal(await alertAfterClick(page, '#ajaxadddoc'), '项目名称不能为空');
    assert.equal(await alertAfterClick(page, '#ajaxaddenvKeyValue'), '参数不能为空');

    await page.fill('#docname', '接口 <u>文档</u>');
    assert.equal(await alertThenReload(page, '#ajaxadddoc'), '添加成功，请去项目分类吧');
    await page.fill('#docname', 'second');
    assert.equal(await alertThenReload(page, '#ajaxadddoc'), '添加成功，请去项目分类吧');
    assert.deepEqual(await options(page), [
      ['-1', '请选择要工程'],
      ['1', '接口 <u>文档</u>'],
      ['2', 'second'],
    ]);
    assert.equal(await page.$$eval('#envnamesel u', (u) => u.length), 0);

    await choose(page, '1', 0);
    assert.equal(await alertAfterClick(page, '#ajaxaddenvKeyValue'), '参数不能为空');

    await page.fill('#fenzu', '用户');
    assert.equal(await alertAfterClick(page, '#ajaxaddenvKeyValue'), '添加或修改成功');
    await page.waitForFunction(() => document.querySelectorAll('#envdisplay tr').length === 1);
    await page.fill('#fenzu', '<em>订单</em>');
    assert.equal(await alertAfterClick(page, '#ajaxaddenvKeyValue'), '添加或修改成功');
    await page.waitForFunction(() => document.querySelectorAll('#envdisplay tr').length === 2);

    await choose(page, '2', 0);
    await choose(page, '1', 2);
    assert.deepEqual((await tableRows(page)).map((r) => r[1]), ['用户', '<em>订单</em>']);
    assert.equal(await page.$$eval('#envdisplay em', (e) => e.length), 0);

    // The groups were stored for the chosen project only.
    const docs = await postForm('/tool/ajaxgetdoc', { pro: '1' });
    assert.equal(docs.code, 1);
    assert.deepEqual(docs.data.doc.map((d) => d.name), ['用户', '<em>订单</em>']);
    assert.deepEqual((await postForm('/tool/ajaxgetdoc', { pro: '2' })).data.doc, []);

    await page.click('#ajaxclearenvKeyValue');
    assert.equal(await page.inputValue('#fenzu'), '');

    assert.deepEqual(page.problems, []);
    await page.setViewportSize({ width: 1366, height: 768 });
    fs.mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: path.join(SHOTS, 'project.png') });
  } finally {
    await page.close();
  }
});
