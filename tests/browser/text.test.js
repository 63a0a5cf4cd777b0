'use strict';
// The segmentation and pinyin pages in a real browser: the user types a text,
// presses the buttons and reads the result box; alerts for an empty text box
// and for a missing dictionary; the "点击下载" link gives the dictionary,
// which, saved as "dictionary" in the working folder, makes segmentation work.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { BASE_URL, openPage, useServerAndBrowser } = require('./harness');

const JIEBA_DICT = '/usr/lib/python3/dist-packages/jieba/dict.txt';

const env = useServerAndBrowser({ before, after });

// Opens a tool page and records the endpoint requests it sends in page.sent.
async function openTool(urlPath, endpoint) {
  const page = await openPage(env.browser.context);
  page.sent = [];
  page.on('request', (req) => {
    if (req.url() === `${BASE_URL}${endpoint}`) page.sent.push({ method: req.method(), body: req.postData() });
  });
  const res = await page.goto(`${BASE_URL}${urlPath}`, { waitUntil: 'load' });
  assert.equal(res.status(), 200);
  return page;
}

// Clicks `button` and returns the text of the alert it raises (accepted).
async function alertOf(page, button) {
  // The alert is accepted as it opens: the click only completes after that.
  const shown = new Promise((resolve) => {
    page.once('dialog', async (dialog) => {
      const seen = { type: dialog.type(), message: dialog.message() };
      await dialog.accept();
      resolve(seen);
    });
  });
  await page.locator(button).click();
  const { type, message } = await shown;
  assert.equal(type, 'alert');
  return message;
}

// Types `text`, clicks `button`, and returns the result box once it is filled.
async function run(page, text, button) {
  await page.locator('#reimg').fill('');
  await page.locator('#article').fill(text);
  await page.locator(button).click();
  await page.waitForFunction(() => document.querySelector('#reimg').value !== '');
  return page.locator('#reimg').inputValue();
}

// "清空" empties both boxes; then the page must have run without problems.
async function clearAndCheck(page) {
  await page.locator('#btnclear').click();
  assert.equal(await page.locator('#article').inputValue(), '');
  assert.equal(await page.locator('#reimg').inputValue(), '');
  assert.deepEqual(page.problems, []);
}

// Shared checks of both pages: the boxes, the interface link, the layout.
async function checkFrame(page, { title, heading, doc }) {
  assert.equal(await page.title(), `${title}在线工具-wickmere`);
  assert.equal((await page.locator('.text-tool h3').textContent()).trim(), heading);
  assert.equal(await page.locator('#article').getAttribute('rows'), '8');
  assert.equal(await page.locator('#reimg').getAttribute('rows'), '15');
  assert.notEqual(await page.locator('#article').inputValue(), '', 'the text box starts with a sample');
  const apidoc = page.locator('#apidoc');
  assert.equal((await apidoc.textContent()).trim(), '本工具接口说明');
  assert.match(await apidoc.getAttribute('href'), new RegExp(`^https?://.+/${doc}$`));
  assert.equal(await apidoc.getAttribute('target'), '_blank');
  assert.equal(await apidoc.evaluate((a) => getComputedStyle(a).color), 'rgb(255, 0, 0)');
  // Inside the layout: navigation bar above, sidebar column after the content.
  assert.equal(await page.locator('nav.navbar').count(), 1);
  assert.equal(await page.locator('.page-main .text-tool').count(), 1);
  assert.equal(await page.locator('#sidebar').count(), 1);
}

test('segmentation page: alerts, dictionary download, words in the result box', async () => {
  const page = await openTool('/tool/fenci', '/tool/ajaxfenci');
  try {
    await checkFrame(page, { title: '在线分词，中文分词', heading: '在线分词', doc: 'doc/fenci' });
    assert.match(await page.locator('.text-tool p').first().textContent(), /如果没有下载分词词库，请先下载词库放到工具同一目录:/);
    const buttons = (await page.locator('.text-tool button').allTextContents()).map((t) => t.trim());
    assert.deepEqual(buttons, ['在线分词', '清空']);

    // Without a dictionary the server's message comes up as an alert.
    assert.equal(await alertOf(page, '#btnfenci'), '没有加载分词词库，请先下载分词词库，放到对应的目录下');
    assert.equal(page.sent.length, 1);
    assert.equal(page.sent[0].method, 'POST');
    assert.match(page.sent[0].body, /^article=%E4%B8%AD/);
    assert.equal(await page.locator('#reimg').inputValue(), '');

    // An empty text box is refused in the page; nothing is sent.
    await page.locator('#article').fill('');
    assert.equal(await alertOf(page, '#btnfenci'), '请先填写要分词的文章');
    assert.equal(page.sent.length, 1);

    // "点击下载" gives the dictionary; saved as "dictionary" it is used at once.
    const link = page.locator('#dictdownload');
    assert.equal((await link.textContent()).trim(), '点击下载');
    assert.equal(await link.getAttribute('download'), 'dictionary.txt');
    assert.equal(await link.evaluate((a) => getComputedStyle(a).color), 'rgb(255, 0, 0)');
    const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
    assert.equal(download.suggestedFilename(), 'dictionary.txt');
    const saved = path.join(env.server.workDir, 'dictionary');
    await download.saveAs(saved);
    if (fs.existsSync(JIEBA_DICT)) {
      assert.ok(fs.readFileSync(saved).equals(fs.readFileSync(JIEBA_DICT)), 'the offered file is the jieba dictionary');
    }

    assert.equal(await run(page, '我来到北京清华大学', '#btnfenci'), '我\t来到\t北京\t清华\t大学\t清华大学');
    // Markup in the text comes back as text in the result box.
    assert.equal(await run(page, '<b>你好</b>', '#btnfenci'), '<\tb\t>\t你好\t<\t/\tb\t>');
    assert.equal(await page.locator('.text-tool b').count(), 0);

    await clearAndCheck(page);
  } finally {
    await page.close();
  }
});

test('pinyin page: the three mode buttons, the empty alert, clearing', async () => {
  const page = await openTool('/tool/hzp', '/tool/ajaxhzp');
  try {
    await checkFrame(page, { title: '在线中文汉字转拼音,带声调,不带声调,多音字转换', heading: '汉字转拼音', doc: 'doc/pinyin' });
    assert.match(await page.locator('.text-tool p').first().textContent(), /需转换汉字：/);
    const buttons = (await page.locator('.text-tool button').allTextContents()).map((t) => t.trim());
    assert.deepEqual(buttons, ['带声调转换', '不带声调转换', '汉字拼音同显(支持多音字)', '清空']);

    const cases = [
      { button: '#btntone', aid: '1', want: 'zhōng guó   lǜ ǹg' },
      { button: '#btnplain', aid: '2', want: 'zhong guo   lv ǹg' },
      { button: '#btnall', aid: '3', want: '中[zhōng,zhòng] 国[guó]   绿[lǜ,lù] 嗯[ǹg,ńg,ňg,ǹ,ń,ň]' },
    ];
    for (const { button, aid, want } of cases) {
      assert.equal(await run(page, '中国 绿嗯', button), want, `mode ${aid}`);
      const last = page.sent[page.sent.length - 1];
      assert.equal(last.body, `article=${encodeURIComponent('中国 绿嗯')}&aid=${aid}`);
    }
    assert.equal(await run(page, '<a>&', '#btnall'), '< a > &');

    const sent = page.sent.length;
    await page.locator('#article').fill('');
    assert.equal(await alertOf(page, '#btnplain'), '请先填写要分词的文章');
    assert.equal(page.sent.length, sent);

    await page.locator('#article').fill('中');
    await page.locator('#reimg').fill('zhōng');
    await clearAndCheck(page);
  } finally {
    await page.close();
  }
});

test('segmentation page: the mode select sends the mode, the default sends none', async () => {
  const saved = path.join(env.server.workDir, 'dictionary');
  if (!fs.existsSync(saved)) fs.copyFileSync(JIEBA_DICT, saved);
  const page = await openTool('/tool/fenci', '/tool/ajaxfenci');
  try {
    assert.equal(await page.locator('#article').getAttribute('aria-label'), '要分词的文章');
    assert.equal(await page.locator('#reimg').getAttribute('aria-label'), '分词结果');
    assert.equal((await page.locator('label[for="fencimode"]').textContent()).trim(), '分词模式');
    assert.equal(await page.locator('#fencimode').inputValue(), '');
    const text = '小明来到北京清华大学';
    const cases = [
      { mode: 'precise', want: '小明\t来到\t北京\t清华大学' },
      { mode: 'full', want: '小\t明来\t来到\t北京\t清华\t清华大学\t华大\t大学' },
      { mode: 'engine', want: '小明\t来到\t北京\t清华\t华大\t大学\t清华大学' },
      { mode: '', want: '小\t明\t来到\t北京\t清华\t大学\t清华大学' },
    ];
    for (const c of cases) {
      await page.selectOption('#fencimode', c.mode);
      page.sent = [];
      assert.equal(await run(page, text, '#btnfenci'), c.want, c.mode);
      const body = `article=${encodeURIComponent(text)}${c.mode ? `&mode=${c.mode}` : ''}`;
      assert.deepEqual(page.sent, [{ method: 'POST', body }], c.mode);
    }
    assert.deepEqual(page.problems, []);
  } finally {
    await page.close();
  }
});

test('pinyin page: its boxes are labelled', async () => {
  const page = await openTool('/tool/hzp', '/tool/ajaxhzp');
  try {
    assert.equal(await page.locator('#article').getAttribute('aria-label'), '需转换汉字');
    assert.equal(await page.locator('#reimg').getAttribute('aria-label'), '转换结果');
  } finally {
    await page.close();
  }
});
