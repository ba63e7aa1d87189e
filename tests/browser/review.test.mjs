// The review page in Debian's Chromium, headless, driven by playwright-core: for each scan
// folder in K9_REVIEW_OUTS (':'-separated) the page shows one tile per row of detections.csv
// with its keys, every image loads, every audio source exists and decodes, nothing is logged as
// an error, and marks made with the mouse and the keys come back after a reload and export as
// the expected CSV. Run by tests/browser/run.sh, which makes the scans.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath, pathToFileURL } from 'node:url';

const require = createRequire(path.join(process.env.K9_NODE_MODULES, 'package.json'));
const { chromium } = require('playwright-core');

const outs = (process.env.K9_REVIEW_OUTS || '').split(':').filter(Boolean);
const screenshot = process.env.K9_SCREENSHOT || '';
const chromiumPath = process.env.K9_CHROMIUM || '/usr/bin/chromium';

// RFC 4180 rows of a CSV text (quoted fields, doubled quotes, CRLF or LF line ends).
function parseCsv(text) {
  const rows = [];
  let row = [];
  let field = '';
  let quoted = false;
  for (let i = 0; i < text.length; i += 1) {
    const ch = text[i];
    if (quoted) {
      if (ch === '"' && text[i + 1] === '"') {
        field += '"';
        i += 1;
      } else if (ch === '"') {
        quoted = false;
      } else {
        field += ch;
      }
    } else if (ch === '"') {
      quoted = true;
    } else if (ch === ',') {
      row.push(field);
      field = '';
    } else if (ch === '\n' || ch === '\r') {
      if (ch === '\r' && text[i + 1] === '\n') {
        i += 1;
      }
      row.push(field);
      rows.push(row);
      row = [];
      field = '';
    } else {
      field += ch;
    }
  }
  if (field !== '' || row.length > 0) {
    row.push(field);
    rows.push(row);
  }
  return rows;
}

// detections.csv as objects keyed by its header.
function readDetections(out) {
  const [header, ...rows] = parseCsv(fs.readFileSync(path.join(out, 'detections.csv'), 'utf8'));
  return rows.map((r) => Object.fromEntries(header.map((name, i) => [name, r[i]])));
}

let context;
let userDataDir;

before(async () => {
  assert.ok(outs.length > 0, 'K9_REVIEW_OUTS names no scan folder');
  userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'k9-review-chromium-'));
  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: chromiumPath,
    headless: true,
    acceptDownloads: true,
    viewport: { width: 1280, height: 860 },
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  if (context) {
    await context.close();
  }
  fs.rmSync(userDataDir, { recursive: true, force: true });
});

// Opens a page and collects every console error, page error and failed request.
async function openPage(url) {
  const page = await context.newPage();
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error') {
      problems.push('console: ' + message.text());
    }
  });
  page.on('pageerror', (error) => problems.push('page error: ' + error.message));
  page.on('requestfailed', (request) => {
    problems.push('request failed: ' + request.url() + ' ' + request.failure().errorText);
  });
  await page.goto(url, { waitUntil: 'load' });
  return { page, problems };
}

// The tiles of the page in order: keys, status, image and audio sources.
function tilesOf(page) {
  return page.$$eval('.tile', (tiles) => tiles.map((t) => ({
    recording: t.dataset.r,
    channel: t.dataset.c,
    selection: t.dataset.s,
    status: t.dataset.status,
    image: t.querySelector('img') ? t.querySelector('img').src : '',
    audio: Array.from(t.querySelectorAll('a.play')).map((a) => a.href),
  })));
}

async function exportMarks(page) {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#export')]);
  return fs.readFileSync(await download.path(), 'utf8');
}

for (const out of outs) {
  describe(`review page of ${path.basename(out)}`, () => {
    const pageUrl = pathToFileURL(path.join(out, 'review.html')).href;
    const detections = readDetections(out);
    const runLog = JSON.parse(fs.readFileSync(path.join(out, 'run.json'), 'utf8'));
    const withContext = runLog.options.context > 0;

    test('the damaged file of the demo folder is the only recording that failed', () => {
      const [header, ...rows] = parseCsv(fs.readFileSync(path.join(out, 'recordings.csv'), 'utf8'));
      const failed = rows.filter((r) => r[header.indexOf('status')] === 'failed')
        .map((r) => r[header.indexOf('recording')]);
      assert.deepEqual([...new Set(failed)], ['south/broken.wav']);
    });

    test('one tile per detection, in the order and with the keys of detections.csv', async () => {
      const { page, problems } = await openPage(pageUrl);
      const tiles = await tilesOf(page);
      assert.ok(detections.length > 0, 'the scan found no detections');
      assert.ok(detections.some((d) => d.status === 'suppressed'), 'no suppressed detection');
      assert.deepEqual(tiles.map((t) => [t.recording, t.channel, t.selection, t.status]),
        detections.map((d) => [d.recording, d.channel, d.selection, d.status]));
      // The damaged recording has its section and its reason.
      assert.match(await page.textContent('section[data-r="south/broken.wav"]'), /Not scanned/);
      assert.deepEqual(problems, []);
      await page.close();
    });

    test('every image loads', async () => {
      const { page, problems } = await openPage(pageUrl);
      // Lazy images load as they come into view; load them all at once here.
      await page.$$eval('img', (images) => images.forEach((i) => { i.loading = 'eager'; }));
      await page.waitForFunction(() => Array.from(document.images).every((i) => i.complete));
      const images = await page.$$eval('img', (list) => list.map((i) => ({
        src: i.src, natural: i.naturalWidth, width: i.width,
      })));
      assert.equal(images.length, detections.length);
      for (const image of images) {
        assert.ok(image.natural > 0, `${image.src} did not load`);
        assert.equal(image.natural, image.width,
          `${image.src} has another width than the page says`);
      }
      assert.deepEqual(problems, []);
      await page.close();
    });

    test('every audio source exists and decodes', async () => {
      const { page, problems } = await openPage(pageUrl);
      const tiles = await tilesOf(page);
      const sources = tiles.flatMap((t) => t.audio);
      for (const [i, tile] of tiles.entries()) {
        const d = detections[i];
        if (d.status === 'saved') {
          assert.equal(tile.audio.length, 1, `saved ${d.recording} #${d.selection} has no player`);
          assert.equal(fileURLToPath(tile.audio[0]), path.join(out, d.clip));
        } else if (d.status === 'suppressed' && withContext && !/\.aiff?$/i.test(d.recording)) {
          assert.equal(tile.audio.length, 1,
            `suppressed ${d.recording} #${d.selection} plays nothing`);
          assert.match(fileURLToPath(tile.audio[0]), /[/]context[/]/);
        } else {
          assert.equal(tile.audio.length, 0);
        }
      }
      for (const src of sources) {
        const bytes = fs.readFileSync(fileURLToPath(src));
        const decoded = await page.evaluate(async ({ base64, url }) => {
          // The element, as a user plays it: it must reach its metadata without an error.
          const element = new Audio();
          element.preload = 'auto';
          const metadata = await new Promise((resolve) => {
            element.addEventListener('loadedmetadata', () => resolve(element.duration));
            element.addEventListener('error', () => resolve(-1));
            element.src = url;
          });
          // And the whole file through the decoder.
          const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0)).buffer;
          const buffer = await new OfflineAudioContext(1, 1, 22050).decodeAudioData(data);
          return { metadata, duration: buffer.duration };
        }, { base64: bytes.toString('base64'), url: src });
        assert.ok(decoded.metadata > 0, `${src} cannot be played`);
        assert.ok(decoded.duration > 0.05, `${src} decodes to ${decoded.duration} s`);
      }
      // A click on a play link makes the tile's player, which loads and plays; space pauses.
      const first = page.locator('.tile').nth(0);
      await first.locator('a.play').click();
      const player = first.locator('audio');
      await player.waitFor();
      assert.equal(await player.evaluate((a) => a.src), tiles[0].audio[0]);
      await page.waitForFunction(() => {
        const a = document.querySelector('.tile audio');
        return a.readyState >= 1 && !a.paused;
      });
      await page.keyboard.press(' ');
      assert.equal(await player.evaluate((a) => a.paused), true);
      assert.equal(await player.evaluate((a) => a.error), null);
      assert.deepEqual(problems, []);
      await page.close();
    });

    test('marks from buttons and keys survive a reload and export as CSV', async () => {
      const { page, problems } = await openPage(pageUrl);
      // Scans with the same detections share their marks: start from none.
      await page.evaluate(() => localStorage.clear());
      await page.reload({ waitUntil: 'load' });
      const tiles = await tilesOf(page);
      const suppressed = tiles.findIndex((t) => t.status === 'suppressed');
      const quoted = tiles.findIndex((t) => /[",]/.test(t.recording));
      assert.ok(suppressed > 2 && quoted > 2, 'the first three tiles must be plain and saved');
      // A click on the first tile's "call"; keys 2 then 3 mark the second and third tiles (each
      // key moves on); "unsure" then "not a call" on a suppressed tile leaves "not a call"; and
      // "unsure" on a tile of a recording whose name needs quoting in CSV.
      await page.locator('.tile').nth(0).locator('button[data-m="call"]').click();
      await page.keyboard.press('j');
      await page.keyboard.press('2');
      await page.keyboard.press('3');
      const held = page.locator('.tile').nth(suppressed);
      await held.locator('button[data-m="unsure"]').click();
      await held.locator('button[data-m="not_call"]').click();
      await page.locator('.tile').nth(quoted).locator('button[data-m="unsure"]').click();
      const expected = new Map([[0, 'call'], [1, 'not_call'], [2, 'unsure'],
        [suppressed, 'not_call'], [quoted, 'unsure']]);
      const quote = (f) => (/[",\r\n]/.test(f) ? `"${f.replace(/"/g, '""')}"` : f);
      const rowsOut = [...expected.keys()].sort((a, b) => a - b)
        .map((i) => [tiles[i].recording, tiles[i].channel, tiles[i].selection, expected.get(i)]
          .map(quote).join(',') + '\r\n');
      const csv = 'recording,channel,selection,mark\r\n' + rowsOut.join('');
      assert.equal(await exportMarks(page), csv);
      const rows = parseCsv(await exportMarks(page));
      assert.deepEqual(rows[0], ['recording', 'channel', 'selection', 'mark']);
      for (const row of rows.slice(1)) {
        assert.ok(detections.some((d) => d.recording === row[0] && d.channel === row[1] &&
          d.selection === row[2]), `exported keys ${row} are not a row of detections.csv`);
      }

      await page.reload({ waitUntil: 'load' });
      assert.equal(await exportMarks(page), csv);
      assert.equal(await page.locator('.tile').nth(1).locator('button[aria-pressed="true"]')
        .getAttribute('data-m'), 'not_call');
      assert.equal(await page.textContent('#mark-count'), `5 of ${tiles.length} marked`);

      // Filters: suppressed only, then unmarked only; 0 clears the current tile's mark.
      await page.selectOption('#filter-status', 'suppressed');
      const shown = await page.$$eval('.tile:not([hidden])', (l) => l.map((t) => t.dataset.status));
      assert.ok(shown.length > 0 && shown.every((s) => s === 'suppressed'));
      await page.selectOption('#filter-status', '');
      await page.check('#filter-unmarked');
      assert.equal(await page.locator('.tile:not([hidden])').count(), tiles.length - 5);
      await page.uncheck('#filter-unmarked');
      await page.locator('.tile').nth(0).locator('figcaption').click();
      await page.keyboard.press('0');
      assert.equal(await page.textContent('#mark-count'), `4 of ${tiles.length} marked`);

      if (screenshot && out === outs[0]) {
        await page.evaluate(() => window.scrollTo(0, 0));
        await page.screenshot({ path: screenshot });
      }
      assert.deepEqual(problems, []);
      await page.close();
    });
  });
}
