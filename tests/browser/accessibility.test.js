'use strict';
// The pages for a person using them: every control has a name in
// Chromium's accessibility tree, the icon buttons are reached and pressed
// with the keyboard, the home cards show
// their whole text at 1366x768 and 1024 px, night mode is readable (each
// page starts in day mode), and the workbench fits its 1050 px minimum
// without anything cut off. Writes screenshots at both widths for review
// (WICKMERE_SCREENSHOTS, default a folder under the system temporary folder).

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { BASE_URL, openPage, useServerAndBrowser } = require('./harness');

const SHOTS = process.env.WICKMERE_SCREENSHOTS || path.join(os.tmpdir(), 'wickmere-screenshots');
const PAGES = ['/', '/tool/post', '/tool/env', '/tool/project', '/tool/port', '/tool/md', '/tool/fenci', '/tool/hzp'];
const CONTROL_ROLES = new Set(['textbox', 'combobox', 'button', 'checkbox', 'radio', 'spinbutton', 'link', 'searchbox',
  'listbox', 'slider', 'menuitem']);

const env = useServerAndBrowser({ before, after });

async function open(route, width = 1366, height = 768) {
  const page = await openPage(env.browser.context);
  await page.setViewportSize({ width, height });
  await page.goto(`${BASE_URL}${route}`, { waitUntil: 'load' });
  return page;
}

// Controls in the page's accessibility tree that have no name.
async function unnamedControls(page) {
  const cdp = await page.context().newCDPSession(page);
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  const unnamed = nodes
    .filter((n) => !n.ignored && n.role && CONTROL_ROLES.has(n.role.value))
    .filter((n) => !n.name || String(n.name.value || '').trim() === '');
  const out = [];
  for (const n of unnamed) {
    const { node } = await cdp.send('DOM.describeNode', { backendNodeId: n.backendDOMNodeId });
    out.push(`${n.role.value} <${node.localName} ${(node.attributes || []).join(' ')}>`);
  }
  await cdp.detach();
  return out;
}

test('every control of the pages has a name in the accessibility tree', async () => {
  for (const route of ['/tool/post', '/tool/env', '/tool/project', '/tool/md', '/']) {
    const page = await open(route);
    try {
      if (route === '/tool/post') {
        // Rows of the key/value editors and the history exist once used.
        await page.click('table.kv-editor[data-editor="param"] tr.template .tpl-key', { force: true }).catch(() => {});
        await page.click('a[data-pane="#headerpane"]');
        await page.check('input[name="requestradio_header"][value="kv"]');
        await page.click('table.kv-editor[data-editor="header"] tr.template .tpl-key');
      }
      assert.deepEqual(await unnamedControls(page), [], route);
    } finally {
      await page.close();
    }
  }
});

test('the refresh and delete icons are buttons reached and pressed with the keyboard', async () => {
  const page = await open('/tool/post');
  try {
    await page.focus('#loadsearch');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'refeshhistory');
    const reload = page.waitForResponse((r) => r.url().includes('/tool/ajaxhistory'));
    await page.keyboard.press('Enter');
    await reload;
    assert.equal(await page.getAttribute('#refreshenv', 'aria-label'), '刷新环境变量');
    assert.equal(await page.evaluate(() => document.querySelector('#refreshenv').tagName), 'BUTTON');
    // A key/value row's delete icon: focus it from the value field and press Space.
    await page.click('a[data-pane="#headerpane"]');
    await page.check('input[name="requestradio_header"][value="kv"]');
    await page.click('table.kv-editor[data-editor="header"] tr.template .tpl-key');
    const rows = page.locator('table.kv-editor[data-editor="header"] tr.kv-row');
    assert.equal(await rows.count(), 1);
    await rows.first().locator('.kv-value').focus();
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), '删除');
    await page.keyboard.press('Space');
    assert.equal(await rows.count(), 0);
  } finally {
    await page.close();
  }
});

test('home cards show their whole title and description at 1366x768 and 1024 px', async () => {
  fs.mkdirSync(SHOTS, { recursive: true });
  for (const [width, height] of [[1366, 768], [1024, 768]]) {
    const page = await open('/', width, height);
    try {
      const cards = await page.$$eval('.tool-card', (els) => els.map((card) => {
        const cut = (el) => el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1;
        const box = card.getBoundingClientRect();
        return {
          title: card.querySelector('.tool-card-title').textContent,
          cut: cut(card) || cut(card.querySelector('.tool-card-title')) || cut(card.querySelector('.tool-card-desc')),
          inside: box.left >= 0 && box.right <= window.innerWidth,
        };
      }));
      assert.equal(cards.length, 6);
      for (const c of cards) {
        assert.equal(c.cut, false, `${c.title} at ${width} px`);
        assert.equal(c.inside, true, `${c.title} at ${width} px`);
      }
      await page.screenshot({ path: path.join(SHOTS, `home-${width}.png`) });
    } finally {
      await page.close();
    }
  }
});

test('night mode is readable, and each page starts in day mode', async () => {
  const page = await open('/tool/post');
  try {
    await page.click('#black1');
    assert.equal((await page.textContent('#black1')).trim(), '白天模式');
    const look = await page.evaluate(() => ({
      night: document.documentElement.classList.contains('wm-night'),
      background: getComputedStyle(document.body).backgroundColor,
      opacity: getComputedStyle(document.body).opacity,
      text: getComputedStyle(document.querySelector('.radio-inline')).color,
      page: getComputedStyle(document.documentElement).backgroundColor,
    }));
    assert.deepEqual(look, { night: true, background: 'rgb(0, 0, 0)', opacity: '0.7', text: 'rgb(232, 232, 232)', page: 'rgb(0, 0, 0)' });
    fs.mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: path.join(SHOTS, 'post-night.png') });
    await page.goto(`${BASE_URL}/tool/env`, { waitUntil: 'load' });
    assert.equal((await page.textContent('#black1')).trim(), '夜间模式');
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).opacity), '1');
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('wm-night')), false);
  } finally {
    await page.close();
  }
});

// The workbench row keeps its 1050 px minimum; at that width nothing is cut off.
test('the workbench fits its 1050 px minimum: nothing is cut off on the right', async () => {
  const page = await open('/tool/post', 1050, 768);
  try {
    const overflow = await page.evaluate(() => {
      const out = [];
      for (const sel of ['#postright', '#url', '#subbtn', '#collectionexport', '#jieya', '#retpretty', '#retstatusdis']) {
        const el = document.querySelector(sel);
        if (el && el.getBoundingClientRect().right > window.innerWidth) out.push(sel);
      }
      return { out, scroll: document.documentElement.scrollWidth - window.innerWidth };
    });
    assert.deepEqual(overflow, { out: [], scroll: 0 });
    fs.mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: path.join(SHOTS, 'post-1050.png') });
  } finally {
    await page.close();
  }
});
