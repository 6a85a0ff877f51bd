// The engine's own page in headless Chromium against the real engine and real ffmpeg:
// uploads, sources, settings kept across reloads, refusals in view, a preview and a full job started
// by keyboard with the focus kept in place, their progress and its in-progress mark, result files,
// the full-size view by keyboard, jobs followed and cancelled from a second tab, a record left by an
// earlier engine run, and axe-core's WCAG 2.1 A and AA rules in every state.
// Usage: node page_test.js <orvane-media program> <folder for the screenshots>
'use strict';

const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const CHROMIUM = '/usr/bin/chromium';
const FORMAT_REFUSE = 'Ce format ou ces dimensions ne sont pas pris en charge. Essaie un autre fichier.';
const DOSSIER_REFUSE = 'Ce dossier n’est pas accessible. Choisis un autre dossier.';
const AXE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const WCAG = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];
const JOB_KEY = 'orvane-studio-tache';
const THUMBNAIL_SIDE = 480;
// Generous: the sanitizer build renders slowly, and CI runs every test at once.
const JOB_WAIT = 600000;

const [engineProgram, shotFolder] = process.argv.slice(2);
if (!engineProgram || !shotFolder) {
  console.error('usage: node page_test.js <orvane-media> <screenshot folder>');
  process.exit(2);
}

function step(text) {
  console.log('- ' + text);
}

function makeFixtures(folder) {
  const ffmpeg = (...args) => execFileSync('ffmpeg', ['-v', 'error', '-nostdin', '-y', ...args], { stdio: 'inherit' });
  const files = {
    photo: path.join(folder, 'paysage.png'),
    portrait: path.join(folder, 'Portrait.JPG'),
    clip: path.join(folder, 'clip.mp4'),
    extra: path.join(folder, 'extra.png'),
    notes: path.join(folder, 'notes.txt'),
    broken: path.join(folder, 'casse.jpg'),
    heavy: path.join(folder, 'lourd.mov'),
  };
  // Larger than a card needs, so that the page draws its thumbnails smaller.
  ffmpeg('-f', 'lavfi', '-i', 'testsrc2=size=1280x960', '-frames:v', '1', files.photo);
  ffmpeg('-f', 'lavfi', '-i', 'smptehdbars=size=240x320', '-frames:v', '1', '-q:v', '3', '-f', 'mjpeg', files.portrait);
  ffmpeg('-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25:duration=2',
         '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=44100:duration=2',
         '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', files.clip);
  ffmpeg('-f', 'lavfi', '-i', 'color=c=teal:size=64x48', '-frames:v', '1', files.extra);
  fs.writeFileSync(files.notes, 'pas une image\n');
  fs.writeFileSync(files.broken, 'ceci n’est pas un JPEG\n');
  // Only its name is tested on upload; it is removed before any job reads it.
  fs.writeFileSync(files.heavy, Buffer.alloc(6 * 1024 * 1024));
  return files;
}

function startEngine(home, tmp, port = 0) {
  const child = spawn(engineProgram, ['ui', '--no-open', '--port', String(port)], {
    env: { ...process.env, HOME: home, TMPDIR: tmp },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const url = new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('the engine printed no address within 90 s')), 90000);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = /http:\/\/127\.0\.0\.1:(\d+)/.exec(out);
      if (m) { clearTimeout(timer); resolve(m[0]); }
    });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error('the engine ended with status ' + code)); });
  });
  return { child, url };
}

async function stopEngine(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 20000);
  await ended;
  clearTimeout(timer);
}

async function engineToken(url) {
  const page = await (await fetch(url + '/')).text();
  const marker = "const token='";
  const start = page.indexOf(marker) + marker.length;
  assert.ok(start >= marker.length, 'the page holds the token marker');
  const token = page.slice(start, page.indexOf("'", start));
  assert.match(token, /^[A-Za-z0-9_-]{43}$/);
  return token;
}

function digest(token) {
  return crypto.createHash('sha256').update(token).digest('hex');
}

async function checkAccessible(page, where) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ content: AXE });
  const violations = await page.evaluate(async (tags) => {
    const report = await window.axe.run(document, { runOnly: { type: 'tag', values: tags } });
    return report.violations.map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '));
  }, WCAG);
  assert.deepEqual(violations, [], 'WCAG violations with ' + where);
}

// The element holds the text and lies wholly inside the window.
async function checkInView(page, selector, text) {
  await page.waitForFunction(({ selector, text }) => {
    const e = document.querySelector(selector);
    if (!e || e.textContent !== text) return false;
    const box = e.getBoundingClientRect();
    return box.height > 0 && box.top >= 0 && box.left >= 0 &&
      box.bottom <= window.innerHeight && box.right <= window.innerWidth;
  }, { selector, text }, { timeout: 60000 });
}

async function focusedInside(page, selector) {
  return page.evaluate((s) => document.querySelector(s).contains(document.activeElement), selector);
}

async function sourceNames(page) {
  return page.$$eval('#sources .source .nom', (els) => els.map((e) => e.textContent));
}

async function waitForSources(page, names) {
  await page.waitForFunction((expected) => {
    const shown = [...document.querySelectorAll('#sources .source .nom')].map((e) => e.textContent);
    return document.querySelectorAll('#envois .envoi:not(.echec)').length === 0 &&
      JSON.stringify(shown) === JSON.stringify(expected);
  }, names, { timeout: 120000 });
}

async function waitForEnd(page, id) {
  await page.waitForFunction((job) => {
    const { tache, statut } = document.getElementById('suivi').dataset;
    return tache === job && statut !== 'queued' && statut !== 'running';
  }, id, { timeout: JOB_WAIT });
  return page.$eval('#suivi', (e) => e.dataset.statut);
}

// The page shows the running job, its progress and its cancel, and lets no other job start.
async function checkFollows(page, id) {
  await page.waitForFunction((job) => {
    const { tache, statut } = document.getElementById('suivi').dataset;
    return tache === job && (statut === 'running' || statut === 'queued');
  }, id, { timeout: 60000 });
  assert.equal(await page.isVisible('#annuler'), true);
  assert.equal(await page.isVisible('#jauge'), true);
  assert.match(await page.getAttribute('#jauge', 'aria-valuenow'), /^\d+$/);
  for (const busy of ['#apercu', '#lancer', '#fichiers', '#vider']) {
    assert.equal(await page.$eval(busy, (e) => e.disabled), true, busy + ' disabled while the job runs');
  }
}

// After a reload with this job record (null: the one left in the storage), the page shows no job and
// no message, drops the record and lets sources be added.
async function checkRecordDropped(page, what, record) {
  if (record !== null) await page.evaluate(([key, value]) => localStorage.setItem(key, value), [JOB_KEY, record]);
  await page.reload();
  await page.waitForFunction(() => document.querySelectorAll('#formats li').length > 0);
  await page.waitForFunction((key) => localStorage.getItem(key) === null, JOB_KEY, { timeout: 60000 });
  assert.equal(await page.isHidden('#suivi'), true, what + ': no job shown');
  assert.equal(await page.$$eval('.message, .erreur-champ', (els) => els.map((e) => e.textContent).join('')), '',
               what + ': no message');
  assert.equal(await page.$eval('#fichiers', (e) => e.disabled), false, what + ': sources can be added');
}

// Moves the focus with Tab or Shift+Tab alone, towards where the target lies, until the target has it.
async function tabTo(page, selector) {
  for (let i = 0; i < 80; i += 1) {
    const way = await page.evaluate((s) => {
      const target = document.querySelector(s);
      const here = document.activeElement;
      if (here === target) return 0;
      const after = here !== document.body && (target.compareDocumentPosition(here) & Node.DOCUMENT_POSITION_FOLLOWING);
      return after ? -1 : 1;
    }, selector);
    if (way === 0) return;
    await page.keyboard.press(way < 0 ? 'Shift+Tab' : 'Tab');
  }
  assert.fail('Tab never reached ' + selector);
}

// Started with a click, or by keyboard alone with this key once Tab has reached the button.
async function startJob(page, button, key = null) {
  const [request, response] = await Promise.all([
    page.waitForRequest((r) => r.url().endsWith('/api/jobs') && r.method() === 'POST'),
    page.waitForResponse((r) => r.url().endsWith('/api/jobs') && r.request().method() === 'POST'),
    key === null ? page.click(button) : tabTo(page, button).then(() => page.keyboard.press(key)),
  ]);
  assert.equal(response.status(), 201, 'job accepted: ' + (await response.text()));
  return { body: JSON.parse(request.postData()), id: (await response.json()).id };
}

// The page's polls of its job are held until released, so that what it shows between a job's start
// and its end does not race the job; meanwhile the test may answer them with snapshots of its own.
async function holdJobPolls(page) {
  const polls = /\/api\/jobs\/[0-9a-f]{32}$/;
  let answer = null;
  let held = [];
  const reply = (route) => (answer === true ? route.continue() : route.fulfill({
    status: 200, contentType: 'application/json; charset=utf-8', body: JSON.stringify(answer),
  }));
  await page.route(polls, (route) => (answer === null ? held.push(route) : reply(route)));
  const answerWith = async (next) => {
    answer = next;
    const waiting = held;
    held = [];
    await Promise.all(waiting.map(reply));
  };
  return {
    serve: (state) => answerWith(state),
    release: async () => {
      await answerWith(true);
      await page.unroute(polls);
    },
  };
}

// Notes every moment at which the focus sits on the page's body or on a disabled or hidden element:
// at every frame and after every focus change, until stopped.
async function watchFocus(page) {
  await page.evaluate(() => {
    const lost = [];
    const look = () => {
      const e = document.activeElement;
      if (!e || e === document.body || e.disabled || e.closest('[hidden]')) lost.push(e ? e.id || e.tagName : 'none');
    };
    let watching = true;
    const frame = () => {
      look();
      if (watching) requestAnimationFrame(frame);
    };
    const changed = () => setTimeout(look);
    document.addEventListener('focusout', changed);
    requestAnimationFrame(frame);
    window.focusWatch = () => {
      watching = false;
      document.removeEventListener('focusout', changed);
      return lost;
    };
  });
  return { stop: () => page.evaluate(() => window.focusWatch()) };
}

// The focus is on this element, which is shown, enabled and in view (give or take the half pixel of a
// scroll to a fractional position).
async function checkFocus(page, selector, when) {
  const there = (s) => document.activeElement === document.querySelector(s);
  await page.waitForFunction(there, selector, { timeout: 30000 }).catch(() => { /* told below */ });
  const where = await page.evaluate((s) => {
    const e = document.activeElement;
    const box = e.getBoundingClientRect();
    return {
      on: e === document.querySelector(s) ? s : e.id || e.tagName,
      body: e === document.body,
      disabled: Boolean(e.disabled) || e.getAttribute('aria-disabled') === 'true',
      hidden: e.closest('[hidden]') !== null,
      inView: box.height > 0 && box.top > -1 && box.bottom < innerHeight + 1,
    };
  }, selector);
  assert.deepEqual(where, { on: selector, body: false, disabled: false, hidden: false, inView: true }, 'focus ' + when);
}

// The in-progress mark on the job's bar: its stripes, and the animations that move them.
const MOVING = { stripes: true, moving: true, animation: true };
const STILL = { stripes: true, moving: false, animation: false };
const NO_MARK = { stripes: false, moving: false, animation: false };

async function progressMark(page) {
  return page.$eval('#jauge', (e) => ({
    stripes: getComputedStyle(e).backgroundImage.includes('gradient'),
    moving: e.getAnimations().filter((a) => a.playState === 'running').length > 0,
    animation: getComputedStyle(e).animationName !== 'none',
  }));
}

function runningSnapshot(id, state) {
  return {
    id, status: 'running', total: 8, fraction: 0, preview: false, ...state, studio_contract_version: 2,
    phase: 'Préparation en cours', results: [], errors: [], duplicates: [],
  };
}

// A job of 8 exports while it runs: whole per cent rounded down, never 100 before the end.
const RUNNING = [
  { state: { completed: 7, failed: 0, fraction: 0.98, current: 'clip.mp4 · 2/2' }, shown: '99' },
  { state: { completed: 6, failed: 2, current: 'casse.jpg' }, shown: '99' },
  { state: { completed: 5, failed: 2, current: 'Portrait.JPG · 2/2' }, shown: '87' },
];

async function snapshot(url, token, id) {
  const answer = await fetch(url + '/api/jobs/' + id, { headers: { 'X-Orvane-Token': token } });
  assert.equal(answer.status, 200);
  return answer.json();
}

async function checkResultsShown(page, count) {
  await page.waitForFunction((n) => document.querySelectorAll('#resultats .resultat').length === n, count,
                             { timeout: 120000 });
  // Thumbnails load lazily: bring each into view and wait for its pixels, drawn no larger than a card needs.
  const thumbnails = await page.$$('#resultats img');
  for (const img of thumbnails) {
    await img.scrollIntoViewIfNeeded();
    await page.waitForFunction(({ e, side }) => e.complete && e.naturalWidth > 0 &&
      Math.max(e.naturalWidth, e.naturalHeight) <= side, { e: img, side: THUMBNAIL_SIDE }, { timeout: 120000 });
  }
  const loading = await page.$$eval('#resultats img', (els) => els.map((e) => [e.loading, e.decoding]));
  assert.ok(loading.every(([lazy, async]) => lazy === 'lazy' && async === 'async'), 'thumbnails: ' + loading);
  const sources = await page.$$eval('#resultats img', (els) => els.map((e) => e.src));
  assert.ok(sources.some((src) => src.startsWith('blob:')), 'the large photo’s thumbnails are drawn smaller');
  for (const video of await page.$$('#resultats video')) {
    await video.scrollIntoViewIfNeeded();
    const src = await video.getAttribute('src');
    assert.match(src, /\/files\/[0-9a-f]{32}\/\d+\/view\?token=/);
    await page.waitForFunction((e) => e.readyState >= 1 && e.videoWidth > 0, video, { timeout: 120000 });
  }
}

// Every player, thumbnail and download says which file of which source it is.
async function checkResultNames(page, state) {
  const shown = await page.$$eval('#resultats .resultat', (cards) => cards.map((c) => ({
    media: c.querySelector('.agrandir, video').getAttribute('aria-label'),
    download: c.querySelector('.telecharger').getAttribute('aria-label'),
  })));
  assert.deepEqual(shown, state.results.map((r) => {
    const name = path.basename(r.file) + ' de ' + r.source.name;
    return { media: (r.source.kind === 'video' ? 'Vidéo ' : 'Agrandir ') + name, download: 'Télécharger ' + name };
  }));
}

// The full-size view by keyboard alone: open, Tab kept inside, closed, focus back on the card.
async function checkFullSizeView(page, url, token, id) {
  const opener = '#resultats .resultat:nth-child(1) .agrandir';
  for (const [open, close] of [['Enter', 'Escape'], [' ', 'Enter']]) {
    await page.focus(opener);
    await page.keyboard.press(open);
    await page.waitForSelector('#visionneuse[open]');
    assert.ok(await focusedInside(page, '#visionneuse'), 'focus moves into the view');
    for (const key of ['Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Tab']) {
      await page.keyboard.press(key);
      assert.ok(await focusedInside(page, '#visionneuse'), key + ' stays inside the view');
    }
    const image = await page.waitForFunction(() => {
      const e = document.getElementById('visionneuse-image');
      return e.complete && e.naturalWidth > 0 && e;
    });
    assert.equal(await image.evaluate((e) => e.src), `${url}/files/${id}/0/view?token=${token}`);
    if (open === 'Enter') {
      assert.ok((await image.evaluate((e) => e.naturalWidth)) > THUMBNAIL_SIDE, 'the view shows the full file');
      await checkAccessible(page, 'the full-size view open');
      await page.screenshot({ path: path.join(shotFolder, 'page-full-size.png') });
    }
    await page.keyboard.press(close);
    await page.waitForSelector('#visionneuse:not([open])', { state: 'attached' });
    assert.ok(await page.$eval(opener, (e) => e === document.activeElement), 'focus back on the card after ' + close);
  }
}

async function checkErrorShown(page, state) {
  assert.equal(state.errors.length, 1);
  const [error] = state.errors;
  assert.equal(error.source, 'casse.jpg');
  const shown = await page.$$eval('#erreurs li', (els) => els.map((e) => e.textContent));
  assert.equal(shown.length, 1);
  assert.ok(shown[0].startsWith('casse.jpg') && shown[0].endsWith(error.error), 'error shown: ' + shown[0]);
}

async function dropFile(page, name, bytes) {
  const transfer = await page.evaluateHandle(({ name, data }) => {
    const t = new DataTransfer();
    const raw = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    t.items.add(new File([raw], name, { type: 'image/png' }));
    return t;
  }, { name, data: bytes.toString('base64') });
  await page.dispatchEvent('#depot', 'dragenter', { dataTransfer: transfer });
  await page.dispatchEvent('#depot', 'drop', { dataTransfer: transfer });
}

async function run(scratch) {
  const home = path.join(scratch, 'home');
  const tmp = path.join(scratch, 'tmp');
  const fixtures = path.join(scratch, 'fixtures');
  for (const d of [home, tmp, fixtures]) fs.mkdirSync(d, { recursive: true });
  const files = makeFixtures(fixtures);
  fs.mkdirSync(shotFolder, { recursive: true });

  let engine = startEngine(home, tmp);
  let context;
  try {
    const url = await engine.url;
    step('engine at ' + url);
    const token = await engineToken(url);

    context = await chromium.launchPersistentContext(path.join(scratch, 'profile'), {
      executablePath: CHROMIUM,
      headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
             '--disable-component-update', '--disable-sync', '--no-first-run'],
      viewport: { width: 1360, height: 900 },
      acceptDownloads: true,
      locale: 'fr-FR',
    });
    context.setDefaultTimeout(120000);
    const faults = [];
    const watch = (page) => {
      page.on('pageerror', (e) => faults.push('page error: ' + e.message));
      page.on('console', (m) => {
        if (/Content Security Policy|Refused to/i.test(m.text())) faults.push('console: ' + m.text());
      });
      return page;
    };
    const page = watch(context.pages()[0] || await context.newPage());

    step('page loads with the engine information');
    await page.goto(url + '/');
    await page.waitForFunction(() => document.querySelectorAll('#formats li').length > 0);
    const formats = await page.$$eval('#formats li', (els) => els.map((e) => e.textContent));
    assert.ok(formats.includes('JPG') && formats.includes('MP4'), 'formats shown: ' + formats);
    assert.equal(await page.inputValue('#destination'), path.join(home, 'Downloads', 'Orvane'));
    assert.equal(await page.$eval('#apercu', (b) => b.disabled), true, 'no preview without sources');
    await checkAccessible(page, 'the empty page');

    step('a refused file shows the engine’s text, an accepted one joins the sources');
    await page.setInputFiles('#fichiers', [files.notes, files.extra]);
    await waitForSources(page, ['extra.png']);
    assert.equal(await page.textContent('#envois .echec .detail'), FORMAT_REFUSE);
    assert.equal(await page.textContent('#envois .echec .nom'), 'notes.txt');

    step('a dropped file is uploaded too');
    await dropFile(page, 'glisse.png', fs.readFileSync(files.extra));
    await waitForSources(page, ['extra.png', 'glisse.png']);

    step('one source removed, then all');
    await page.click('#sources .source:nth-child(1) .retirer');
    await waitForSources(page, ['glisse.png']);
    await page.click('#vider');
    await waitForSources(page, []);
    assert.equal(await page.isVisible('#sources-vide'), true);

    step('a slow upload shows its progress');
    const network = await context.newCDPSession(page);
    await network.send('Network.enable');
    await network.send('Network.emulateNetworkConditions',
                       { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: 2 * 1024 * 1024 });
    await page.setInputFiles('#fichiers', [files.heavy]);
    await page.waitForFunction(() => {
      const bar = document.querySelector('#envois .envoi .jauge');
      const width = bar ? parseFloat(bar.firstChild.style.width) : 0;
      const value = bar ? Number(bar.getAttribute('aria-valuenow')) : 0;
      return width > 0 && width < 100 && value > 0 && value < 100 &&
        bar.getAttribute('role') === 'progressbar' && bar.getAttribute('aria-label') === 'Envoi de lourd.mov';
    }, null, { timeout: 30000, polling: 50 });
    await waitForSources(page, ['lourd.mov']);
    await network.send('Network.emulateNetworkConditions',
                       { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
    await page.click('#vider');
    await waitForSources(page, []);

    step('two photos, a video and a broken file uploaded in the order chosen, kept across a reload');
    const chosen = ['paysage.png', 'Portrait.JPG', 'clip.mp4', 'casse.jpg'];
    await page.setInputFiles('#fichiers', [files.photo, files.portrait, files.clip, files.broken]);
    await waitForSources(page, chosen);
    await page.reload();
    await waitForSources(page, chosen);
    const details = await page.$$eval('#sources .source .detail', (els) => els.map((e) => e.textContent));
    assert.match(details[0], /^Photo · /);
    assert.match(details[2], /^Vidéo · /);
    const ids = await page.$$eval('#sources .source', (els) => els.map((e) => e.dataset.id));
    assert.ok(ids.every((id) => /^[0-9a-f]{32}$/.test(id)));
    await checkAccessible(page, 'sources added');

    step('refusals appear next to their control, in view and announced, at 800 and 1440 px wide');
    const first = await page.inputValue('#variation');
    assert.match(first, /^[A-Za-z0-9_-]{1,80}$/);
    const destination = await page.inputValue('#destination');
    for (const width of [800, 1440]) {
      await page.setViewportSize({ width, height: 900 });
      await page.fill('#variation', 'variation accentuée');
      await page.click('#apercu');
      const refused = await page.textContent('#erreur-variation');
      assert.match(refused, /variation/);
      await checkInView(page, '#erreur-variation', refused);
      assert.equal(await page.$eval('#variation', (e) => e === document.activeElement &&
        e.getAttribute('aria-invalid') === 'true' && e.getAttribute('aria-describedby').includes('erreur-variation')), true);
      assert.equal(await page.getAttribute('#erreur-variation', 'role'), 'alert');
      await checkAccessible(page, 'a variation refused at ' + width + ' px');
      if (width === 800) await page.screenshot({ path: path.join(shotFolder, 'page-refused-800.png') });
      await page.fill('#variation', first);
      assert.equal(await page.textContent('#erreur-variation'), '', 'the message goes with the correction');

      await page.fill('#destination', 'dossier/relatif');
      const [answer] = await Promise.all([
        page.waitForResponse((r) => r.url().endsWith('/api/jobs') && r.request().method() === 'POST'),
        page.click('#apercu'),
      ]);
      assert.equal(answer.status(), 400);
      await checkInView(page, '#erreur-tache', DOSSIER_REFUSE);
      assert.equal(await page.getAttribute('#erreur-tache', 'role'), 'alert');
      await checkAccessible(page, 'a job refused by the engine at ' + width + ' px');
      await page.fill('#destination', destination);
    }
    await page.setViewportSize({ width: 1360, height: 900 });
    assert.equal(await page.inputValue('#variation'), first);

    step('settings: a renewed variation is valid; the fit is idle while the format is the original');
    await page.click('#renouveler');
    const variation = await page.inputValue('#variation');
    assert.match(variation, /^[A-Za-z0-9_-]{1,80}$/);
    assert.notEqual(variation, first);
    const fitIdle = () => page.$$eval('input[name="fit"]', (els) => els.map((e) => e.disabled));
    assert.deepEqual(await fitIdle(), [true, true]);
    const idleHint = await page.textContent('#aide-fit');
    assert.match(idleHint, /Carré et Vertical/);
    await page.fill('#nombre', '2');
    await page.click('label:has(input[name="layout"][value="square"])');
    await page.click('label:has(input[name="preset"][value="balanced"])');
    assert.deepEqual(await fitIdle(), [false, false]);
    assert.notEqual(await page.textContent('#aide-fit'), idleHint);
    assert.match(await page.textContent('#aide-apercu'), /une variante par source.*5\u00a0s/);
    assert.equal(await page.getAttribute('#apercu', 'aria-describedby'), 'aide-apercu');
    for (const help of ['#aide-preset', '#aide-variation']) assert.ok((await page.textContent(help)).length > 20, help);
    await page.screenshot({ path: path.join(shotFolder, 'page-sources.png'), fullPage: true });

    step('the settings and the variation survive a reload');
    const settingsShown = () => page.evaluate(() => ({
      variation: document.getElementById('variation').value,
      count: document.getElementById('nombre').value,
      destination: document.getElementById('destination').value,
      choices: [...document.querySelectorAll('#reglages input[type="radio"]:checked')].map((e) => e.value),
    }));
    const settingsBefore = await settingsShown();
    assert.deepEqual(settingsBefore, { variation, count: '2', destination, choices: ['square', 'pad', 'balanced'] });
    await page.reload();
    await waitForSources(page, chosen);
    assert.deepEqual(await settingsShown(), settingsBefore);
    assert.deepEqual(await fitIdle(), [false, false]);

    step('a preview started by Enter alone: focus on its progress, then on its errors');
    await tabTo(page, '#apercu');
    const previewFocus = await watchFocus(page);
    const previewPolls = await holdJobPolls(page);
    const preview = await startJob(page, '#apercu', 'Enter');
    await checkFocus(page, '#suivi', 'once the preview has started');
    await previewPolls.release();
    await waitForEnd(page, preview.id);
    await checkFocus(page, '#titre-erreurs', 'once the preview has ended with an error');
    assert.deepEqual(await previewFocus.stop(), [], 'the focus never left for the body or an idle control');
    await checkAccessible(page, 'a preview ended, its errors focused');

    step('a preview makes one variant per readable source and shows the broken one’s error');
    assert.deepEqual(preview.body, {
      sources: ids, preview: true,
      settings: { fit: 'pad', count: 2, layout: 'square', preset: 'balanced', variation },
      destination: path.join(home, 'Downloads', 'Orvane'),
    });
    const previewEnd = await waitForEnd(page, preview.id);
    const previewState = await snapshot(url, token, preview.id);
    assert.equal(previewEnd, 'completed_with_errors');
    await checkResultsShown(page, 3);
    assert.equal(await page.textContent('#phase'), 'Terminé');
    await checkErrorShown(page, previewState);
    assert.equal(await page.$eval('#jauge', (e) => e.getAttribute('aria-valuenow')), '100');
    assert.equal(await page.$eval('#annuler', (b) => b.hidden), true);

    step('a job started by Space alone: focus on its progress, its export in work marked, never read as done');
    await tabTo(page, '#lancer');
    const jobFocus = await watchFocus(page);
    const jobPolls = await holdJobPolls(page);
    const full = await startJob(page, '#lancer', ' ');
    await checkFocus(page, '#suivi', 'once the job has started');
    assert.deepEqual(await progressMark(page), MOVING, 'mark as the job starts');
    for (const { state, shown } of RUNNING) {
      await jobPolls.serve(runningSnapshot(full.id, state));
      await page.waitForFunction((current) => document.getElementById('courant').textContent === current,
                                 state.current);
      const bar = await page.$eval('#jauge', (e) => [e.getAttribute('aria-valuenow'), e.firstChild.style.width]);
      assert.deepEqual([await page.textContent('#pourcentage'), ...bar], [shown + '\u00a0%', shown, shown + '%'],
                       'progress of ' + JSON.stringify(state));
      assert.equal(await page.textContent('#phase'), 'Préparation en cours');
      assert.deepEqual(await progressMark(page), MOVING, 'mark while running');
    }
    await checkAccessible(page, 'a job running its last export');
    for (const [width, height] of [[1440, 900], [800, 900], [390, 844]]) {
      await page.setViewportSize({ width, height });
      assert.ok(await page.$eval('#suivi', (e) => e === document.activeElement), 'focus kept at ' + width + ' px');
      await page.$eval('#suivi', (e) => e.scrollIntoView({ block: 'center' }));
      await page.screenshot({ path: path.join(shotFolder, `page-running-${width}.png`) });
    }
    await page.setViewportSize({ width: 1360, height: 900 });
    await page.emulateMedia({ reducedMotion: 'reduce' });
    assert.deepEqual(await progressMark(page), STILL, 'mark still under reduced motion');
    await checkAccessible(page, 'a job running under reduced motion');
    await page.emulateMedia({ reducedMotion: 'no-preference' });
    await jobPolls.release();

    step('a full job makes two variants per source, each shown with a working download');
    assert.equal(full.body.preview, false);
    assert.equal(await waitForEnd(page, full.id), 'completed_with_errors');
    await checkFocus(page, '#titre-erreurs', 'once the job has ended with errors');
    assert.deepEqual(await jobFocus.stop(), [], 'the focus never left for the body or an idle control');
    assert.equal(await page.textContent('#pourcentage'), '100\u00a0%');
    assert.deepEqual(await progressMark(page), NO_MARK, 'no mark at the end');
    await checkResultsShown(page, 6);
    assert.match(await page.textContent('#compteurs'), /^6 \/ 8 prêtes · 2 en échec/);
    const state = await snapshot(url, token, full.id);
    assert.equal(state.results.length, 6);
    await checkErrorShown(page, state);
    await checkResultNames(page, state);
    assert.equal(await page.textContent('#sortie'), 'Dossier\u00a0: ' + state.output_directory);
    assert.equal(await page.getAttribute('#jauge', 'aria-label'), 'Progression de la tâche');
    assert.match(await page.getAttribute('#jauge', 'aria-valuetext'), /^100\u00a0%, 6 \/ 8 prêtes/);
    await checkAccessible(page, 'results shown');
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.click('#resultats .resultat:nth-child(1) .telecharger'),
    ]);
    assert.equal(download.suggestedFilename(), path.basename(state.results[0].file));
    const served = fs.readFileSync(await download.path());
    const onDisk = fs.readFileSync(path.join(state.output_directory, state.results[0].file));
    assert.ok(served.length > 0 && served.equals(onDisk), 'the download serves the result file');
    const hrefs = await page.$$eval('#resultats .telecharger', (els) => els.map((a) => a.href));
    assert.ok(hrefs.every((h, i) => h === `${url}/files/${full.id}/${i}/download?token=${token}`));
    for (const width of [800, 1440]) {
      await page.setViewportSize({ width, height: 900 });
      await page.screenshot({ path: path.join(shotFolder, `page-results-${width}.png`), fullPage: true });
    }
    await page.setViewportSize({ width: 1360, height: 900 });

    step('the job’s errors are reached from its progress area');
    await page.click('#voir-erreurs');
    assert.equal(await page.$eval('#titre-erreurs', (e) => e === document.activeElement), true);
    await checkInView(page, '#erreurs li', await page.textContent('#erreurs li'));

    step('the full-size view works by keyboard alone');
    await checkFullSizeView(page, url, token, full.id);

    step('a long job is cancelled from the page by keyboard; focus then on what it made');
    await page.fill('#nombre', '100');
    const long = await startJob(page, '#lancer');
    await checkFocus(page, '#suivi', 'once a job started by pointer has started');
    await page.waitForSelector('#annuler:not([hidden])');
    await checkAccessible(page, 'a job running');
    const cancelFocus = await watchFocus(page);
    await page.keyboard.press('Shift+Tab');
    await checkFocus(page, '#annuler', 'one step back from the progress');
    const [cancel] = await Promise.all([
      page.waitForResponse((r) => r.url().endsWith(`/api/jobs/${long.id}/cancel`)),
      page.keyboard.press('Enter'),
    ]);
    assert.equal(cancel.status(), 200);
    assert.equal(await waitForEnd(page, long.id), 'cancelled');
    assert.equal(await page.textContent('#phase'), 'Arrêté');
    const stopped = await snapshot(url, token, long.id);
    assert.ok(stopped.completed < stopped.total, 'the job stopped early');
    assert.deepEqual(stopped.errors, []);
    await checkFocus(page, '#titre-resultats', 'once the job has been cancelled without errors');
    assert.deepEqual(await cancelFocus.stop(), [], 'the focus never left for the body or an idle control');
    assert.deepEqual(await progressMark(page), NO_MARK, 'no mark once stopped');
    await checkAccessible(page, 'a job cancelled, its results focused');
    await page.screenshot({ path: path.join(shotFolder, 'page-cancelled.png'), fullPage: true });

    step('a tab opened during a job shows it with its progress and cancels it');
    const second = await startJob(page, '#lancer');
    const other = watch(await context.newPage());
    await other.goto(url + '/');
    await checkFollows(other, second.id);
    const [cancelled] = await Promise.all([
      other.waitForResponse((r) => r.url().endsWith(`/api/jobs/${second.id}/cancel`)),
      other.click('#annuler'),
    ]);
    assert.equal(cancelled.status(), 200);
    assert.equal(await waitForEnd(other, second.id), 'cancelled');
    assert.equal(await waitForEnd(page, second.id), 'cancelled');

    step('a tab already open follows the job that another tab starts; its idled button hands the focus on');
    await tabTo(page, '#lancer');
    const third = await startJob(other, '#lancer');
    await checkFollows(page, third.id);
    await checkFocus(page, '#suivi', 'once a job started in another tab has idled the focused button');
    await page.click('#annuler');
    assert.equal(await waitForEnd(page, third.id), 'cancelled');
    assert.equal(await waitForEnd(other, third.id), 'cancelled');
    await other.close();

    step('the job record holds a digest of the token, never the token');
    const stored = await page.evaluate(() => ({ ...localStorage }));
    assert.deepEqual(JSON.parse(stored[JOB_KEY]), { session: digest(token), id: third.id });
    assert.ok(!JSON.stringify(stored).includes(token), 'the token is not stored');

    step('a record naming a kept job but written by another engine run is dropped without a word');
    await checkRecordDropped(page, 'a record of another run', JSON.stringify({ session: digest('autre'), id: third.id }));
    assert.deepEqual(await settingsShown(), { ...settingsBefore, count: '100' });

    step('after an engine restart the job of the earlier run is dropped without a word; the settings stay');
    await page.evaluate(([key, value]) => localStorage.setItem(key, value),
                        [JOB_KEY, JSON.stringify({ session: digest(token), id: third.id })]);
    await stopEngine(engine.child);
    engine = startEngine(home, tmp, new URL(url).port);
    assert.equal(await engine.url, url);
    const newToken = await engineToken(url);
    assert.notEqual(newToken, token);
    const records = [
      ['the record of the earlier run', null],
      ['a job this run does not know', JSON.stringify({ session: digest(newToken), id: 'f'.repeat(32) })],
      ['a record that is no JSON', '{'],
    ];
    for (const [what, record] of records) {
      await checkRecordDropped(page, what, record);
      assert.deepEqual(await settingsShown(), { ...settingsBefore, count: '100' });
    }

    assert.deepEqual(faults, []);
  } finally {
    if (context) await context.close();
    await stopEngine(engine.child);
  }
}

(async () => {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-page-'));
  let status = 1;
  try {
    await run(scratch);
    console.log('page test passed');
    status = 0;
  } catch (error) {
    console.error(error);
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
  process.exit(status);
})();
