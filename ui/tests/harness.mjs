// Shared set-up of the page tests: the page server (the program's embedded
// table), Debian's Chromium driven by playwright-core, the stand-in bridge,
// snapshots built from the real string table, and the checks that every
// test ends with (no console error, page error, policy refusal or unhandled
// rejection).
import { spawn } from 'node:child_process';
import { readFileSync, mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';

const here = path.dirname(fileURLToPath(import.meta.url));
const need = (name) => {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set (run the page tests through ctest)`);
  return v;
};

const require = createRequire(import.meta.url);
const { chromium } = require(need('RAVLEN_PLAYWRIGHT'));

export const strings = JSON.parse(readFileSync(path.join(here, '..', 'i18n.json'), 'utf8'));
export const bridgeScript = path.join(here, 'bridge.js');
// A fixed "now": Wednesday 2025-03-12 14:30 in the tests' time zone.
export const NOW = new Date('2025-03-12T14:30:00+01:00');
export const TIME_ZONE = 'Europe/Berlin';
export const unix = (iso) => Math.floor(new Date(iso).getTime() / 1000);

// A snapshot as the host sends it, in one language, with changes on top.
export function snapshot(lang = 'en', changes = {}) {
  const base = {
    phase: 'ready',
    lang: lang,
    lang_choice: 'system',
    strings: strings[lang],
    model: { present: true, downloading: false, done: 0, total: 0, error: null },
    last_text: null,
    last_error: null,
    wayland: false,
    backend: 'parakeet-local',
    engine: 'local',
    cloud_offered: false,
    account: null,
    cloud_ready: false,
    partial: null,
    diag_auto: false,
    diag_ask: false,
    diag_note: null,
    diag_sending: false,
    problem_open: false,
    problem_sending: false,
    problem_note: null,
    sound_set: 'pup',
    text_size: 'medium',
    esc_hint: false,
    history_days: 30,
    recovered: null,
    hotkey_label: lang === 'ru' ? 'правый Alt' : 'AltGr',
    hotkey_text: 'AltGr',
    hotkey_default: true,
    hotkey_capturing: false,
    hotkey_problem: null,
    hotkey_broken: false,
    local_engine: true,
    mac: false,
    perm_accessibility: true,
    rosetta: false,
    update: null,
    version: '0.1.20',
    limit_warn: false,
    mic_settings: false,
    autostart: true,
    autostart_available: true,
  };
  return { ...base, ...changes };
}

export function entry(id, changes = {}) {
  return {
    id: id,
    started_at: unix('2025-03-12T09:05:00+01:00'),
    duration_s: 3.25,
    status: 'ok',
    text: 'Text of ' + id,
    error: null,
    ...changes,
  };
}

export const en = (key) => strings.en[key];
export const ru = (key) => strings.ru[key];

export const screenshotDir = () => {
  const dir = need('RAVLEN_SCREENSHOTS');
  mkdirSync(dir, { recursive: true });
  return dir;
};

// The server and the browser, once per test file.
export class Rig {
  async start() {
    this.server = spawn(need('RAVLEN_PAGE_SERVER'), [], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.base = await new Promise((resolve, reject) => {
      let out = '';
      this.server.stdout.on('data', (d) => {
        out += d;
        const m = /listening (\S+)/.exec(out);
        if (m) resolve(m[1]);
      });
      this.server.on('exit', (code) => reject(new Error('page server ended with ' + code)));
    });
    this.browser = await chromium.launch({ executablePath: process.env.RAVLEN_CHROMIUM || '/usr/bin/chromium' });
    return this;
  }

  async stop() {
    if (this.browser) await this.browser.close();
    if (this.server && this.server.exitCode === null) {
      const ended = new Promise((resolve) => this.server.on('exit', resolve));
      this.server.kill('SIGTERM');
      await ended;
    }
  }

  // Opens the page with the stand-in bridge. plans: {command: [answers...]};
  // get_status answers `status` unless plans say otherwise.
  async open({ status = snapshot(), plans = {}, history = [], colorScheme = 'light', reducedMotion = 'no-preference',
    width = 480, height = 720, wait = true, permissions = [], fakeClock = true } = {}) {
    const context = await this.browser.newContext({
      viewport: { width, height },
      timezoneId: TIME_ZONE,
      locale: 'en-US',
      colorScheme,
      reducedMotion,
      permissions,
    });
    context.setDefaultTimeout(10000);
    const page = await context.newPage();
    const trouble = [];
    page.on('console', (m) => {
      if (m.type() === 'error' || m.type() === 'warning') trouble.push(`console ${m.type()}: ${m.text()}`);
    });
    page.on('pageerror', (e) => trouble.push('page error: ' + e.message));
    if (fakeClock) {
      // The installed clock runs until it is paused, and pausing cannot go
      // back in time: it starts an hour early, so that however long a busy
      // machine takes between the two calls, the page still opens paused at
      // the same moment.
      await page.clock.install({ time: NOW.getTime() - 3_600_000 });
      await page.clock.pauseAt(NOW.getTime() + 1000);
    }
    await page.addInitScript({ path: bridgeScript });
    const allPlans = { get_status: [{ resolve: status }], history_list: [{ resolve: history }], ...plans };
    await page.addInitScript((p) => {
      for (const [name, answers] of Object.entries(p)) window.__bridge.plan(name, ...answers);
    }, allPlans);
    const requests = [];
    page.on('request', (r) => requests.push(new URL(r.url()).pathname));
    await page.goto(this.base + '/');
    const view = new View(page, context, trouble, requests);
    view.fakeClock = fakeClock;
    if (wait) await view.settle();
    return view;
  }
}

// One open page and the helpers the tests use on it.
export class View {
  constructor(page, context, trouble, requests) {
    this.page = page;
    this.context = context;
    this.trouble = trouble;
    this.requests = requests;
  }

  // Waits until start-up has listened, rendered and loaded the list.
  async settle() {
    await this.page.waitForFunction(() => window.__bridge.names().includes('history_list') &&
      document.getElementById('state').hasAttribute('data-phase'));
    await this.flush();
  }

  // Lets pending promise callbacks and zero-delay timers run.
  async flush() {
    await this.page.evaluate(() => new Promise((r) => queueMicrotask(r)));
    if (this.fakeClock) await this.page.clock.runFor(0);
    else await this.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    await this.page.evaluate(() => new Promise((r) => queueMicrotask(r)));
  }

  async emit(event, payload) {
    await this.page.evaluate(([e, p]) => window.__bridge.emit(e, p), [event, payload]);
    await this.flush();
  }

  async status(s) {
    await this.emit('status', s);
  }

  async plan(name, ...answers) {
    await this.page.evaluate(([n, a]) => window.__bridge.plan(n, ...a), [name, answers]);
  }

  async release(name, answer) {
    await this.page.evaluate(([n, a]) => window.__bridge.release(n, a), [name, answer]);
    await this.flush();
  }

  calls(name) {
    return this.page.evaluate((n) => window.__bridge.callsOf(n), name);
  }

  names() {
    return this.page.evaluate(() => window.__bridge.names());
  }

  // Text of the first element that matches.
  text(selector) {
    return this.page.evaluate((sel) => document.querySelector(sel).textContent, selector);
  }

  hidden(id) {
    return this.page.evaluate((i) => document.getElementById(i).hidden, id);
  }

  attr(id, name) {
    return this.page.evaluate(([i, n]) => document.getElementById(i).getAttribute(n), [id, name]);
  }

  focusedId() {
    return this.page.evaluate(() => document.activeElement && document.activeElement.id);
  }

  async click(selector) {
    await this.page.click(selector);
    await this.flush();
  }

  // Ends the page and fails on any trouble it reported.
  async close() {
    const noted = await this.page.evaluate(() => ({
      violations: window.__bridge.violations,
      rejections: window.__bridge.rejections,
    })).catch(() => ({ violations: [], rejections: [] }));
    await this.context.close();
    assert.deepEqual(this.trouble, [], 'console and page errors');
    assert.deepEqual(noted.violations, [], 'policy refusals');
    assert.deepEqual(noted.rejections, [], 'unhandled rejections');
  }
}
