// The remote's page in headless Chromium, as a phone would use it: search,
// tap, confirm, sent; a second phone sees the send; a wrong key sees
// nothing; a star keeps a favourite.
//   node page_test.mjs URL FOLDER   (FOLDER: where the remote and its sender run)
import { chromium } from 'playwright-core';
import { readFileSync } from 'node:fs';
import assert from 'node:assert/strict';

const [url, folder] = process.argv.slice(2);
const key = new URL(url).searchParams.get('key');
const wait = { timeout: 10000 };

async function api(path) {
  const res = await fetch(new URL('/api/' + path, url), { headers: { 'X-Tunedeck-Key': key } });
  assert.equal(res.status, 200, path);
  return res.json();
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  // Chromium's sandbox refuses to run as root.
  args: process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [],
});
const phone = { viewport: { width: 360, height: 740 }, hasTouch: true, isMobile: true };
let failed = false;
try {
  // Search: the rows the API gives, in its order.
  const first = await (await browser.newContext(phone)).newPage();
  await first.goto(url);
  await first.locator('#q').fill('こい');
  const expected = (await api('search?q=' + encodeURIComponent('こい'))).rows;
  assert.ok(expected.length > 0, 'the fixture has rows for こい');
  const rows = first.locator('#results li');
  await first.waitForFunction((n) => document.querySelectorAll('#results li').length === n, expected.length, wait);
  for (let i = 0; i < expected.length; i++) {
    const text = await rows.nth(i).locator('.song').innerText();
    for (const field of ['title', 'artist', 'machine', 'number'])
      assert.ok(text.includes(expected[i][field]), `row ${i} shows ${field} ${expected[i][field]}: ${text}`);
  }
  assert.equal(await first.locator('#count').innerText(), expected.length + '件');

  // More rows than the finder lists: the page says so, not that none were found.
  await first.locator('#q').fill('たくさん');
  await first.waitForFunction(() => document.querySelector('#count').textContent.startsWith('多すぎ'), null, wait);
  assert.equal(await rows.count(), 0);
  await first.locator('#q').fill('こい');
  await first.waitForFunction((n) => document.querySelectorAll('#results li').length === n, expected.length, wait);

  // Tap, confirm, sent; the demo sender logs the letter and the number.
  await rows.nth(0).locator('.song').tap();
  const confirm = first.locator('#confirm');
  await confirm.waitFor({ state: 'visible', ...wait });
  const asked = await confirm.innerText();
  for (const field of ['title', 'machine', 'number'])
    assert.ok(asked.includes(expected[0][field]), `the confirmation names the ${field}: ${asked}`);
  await first.locator('#confirm-yes').tap();
  await first.locator('#status', { hasText: '送信しました' }).waitFor(wait);
  const log = readFileSync(folder + '/irsender.log', 'utf8');
  assert.equal(log, `${expected[0].letter} ${expected[0].number}\n`);

  // A second phone sees the first one's send in its history.
  const second = await (await browser.newContext(phone)).newPage();
  await second.goto(url);
  await second.locator('#tab-history').tap();
  const entry = second.locator('#history li', { hasText: expected[0].title });
  await entry.filter({ hasText: '送信しました' }).first().waitFor(wait);

  // Nothing with a wrong key: not the search, not the history.
  const stranger = await (await browser.newContext(phone)).newPage();
  await stranger.goto(url.replace(/key=[0-9a-f]+/, 'key=' + '0'.repeat(32)));
  await stranger.locator('#denied').waitFor({ state: 'visible', ...wait });
  assert.equal(await stranger.locator('#main').isHidden(), true);
  assert.equal(await stranger.locator('#history li').count(), 0);

  // A star asks for the singer once, then keeps the song on the server.
  await first.locator('#results li .star').nth(1).tap();
  await first.locator('#ask-singer').waitFor({ state: 'visible', ...wait });
  await first.locator('#singer-input').fill('花子');
  await first.locator('#singer-yes').tap();
  await first.locator('#results li .star', { hasText: '★' }).first().waitFor(wait);
  const kept = await api('favourites?singer=' + encodeURIComponent('花子'));
  assert.deepEqual(kept.map((f) => f.number), [expected[1].number]);
  await first.locator('#tab-favourites').tap();
  await first.locator('#favourites li', { hasText: expected[1].title }).waitFor(wait);
  console.log('the page searched, sent, showed the send on a second page, kept a favourite, and showed nothing to a wrong key');
} catch (e) {
  failed = true;
  console.error('FAIL:', e.message);
} finally {
  await browser.close();
}
process.exit(failed ? 1 : 0);
