// The served page: its markup, its start-up under the real security policy,
// and the texts that every render applies.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Rig, snapshot, en, ru, strings } from './harness.mjs';

const rig = new Rig();
before(() => rig.start());
after(() => rig.stop());

const INITIALLY_HIDDEN = [
  'last-error', 'mic-wrap', 'update', 'recovered', 'diag-ask', 'hk-capture', 'hk-result', 'hk-problem',
  'diag-note', 'diag-copy', 'problem', 'p-error', 'p-result', 'partial', 'model-ready', 'model-loading',
  'model-missing', 'model-progress', 'model-error', 'last-wrap', 'hist-empty', 'hist-undo', 'autostart-wrap',
  'hist-confirm',
];

test('the document before any snapshot: ids, hidden blocks, empty texts, no inline code', async () => {
  const view = await rig.open({ plans: { get_status: [{ hold: true }], history_list: [{ hold: true }] }, wait: false });
  await view.page.waitForFunction(() => window.__bridge.names().includes('get_status'));
  const doc = await view.page.evaluate(() => {
    const all = [...document.querySelectorAll('*')];
    const ids = all.filter((e) => e.id).map((e) => e.id);
    return {
      ids: ids,
      hidden: all.filter((e) => e.hidden && e.id).map((e) => e.id),
      mainChildren: [...document.querySelector('main').children].map((e) => e.tagName.toLowerCase() + (e.id ? '#' + e.id : '')),
      lastOfBody: document.body.lastElementChild.outerHTML,
      scripts: [...document.scripts].map((s) => s.getAttribute('src')),
      handlers: all.flatMap((e) => [...e.attributes].filter((a) => a.name.startsWith('on')).map((a) => a.name)),
      keyed: all.filter((e) => e.hasAttribute('data-t')).map((e) => [e.dataset.t, e.textContent, e.children.length]),
      visibleText: document.body.innerText.trim(),
      buttons: [...document.querySelectorAll('button')].map((b) => [b.id, b.getAttribute('type')]),
      form: document.getElementById('f-problem').noValidate,
      maxlengths: [document.getElementById('p-email').maxLength, document.getElementById('p-text').maxLength],
      lang: document.documentElement.lang,
      title: document.title,
      langOptions: [...document.getElementById('lang').options].map((o) => [o.value, o.textContent]),
      soundOptions: [...document.getElementById('sound-set').options].map((o) => o.value),
      daysOptions: [...document.getElementById('hist-days').options].map((o) => o.value),
    };
  });
  assert.equal(doc.ids.length, 86);
  assert.equal(new Set(doc.ids).size, 86, 'ids are unique');
  for (const id of doc.ids) assert.match(id, /^[a-z0-9]+(-[a-z0-9]+)*$/);
  assert.deepEqual([...doc.hidden].sort(), [...INITIALLY_HIDDEN].sort());
  assert.deepEqual(doc.mainChildren, [
    'header', 'div#state', 'div#last-error', 'div#mic-wrap', 'div#update', 'div#recovered', 'div#diag-ask', 'p',
    'div#hk', 'div#diag-note', 'section#problem', 'div#partial', 'section#engine-wrap', 'section#model-wrap',
    'section#last-wrap', 'section#hist-wrap', 'section', 'section', 'section', 'section#about',
  ]);
  assert.equal(doc.lastOfBody, '<script src="app.js"></script>');
  assert.deepEqual(doc.scripts, ['app.js']);
  assert.deepEqual(doc.handlers, []);
  for (const [key, text, children] of doc.keyed) {
    assert.equal(children, 0, `${key} holds no element`);
    assert.ok(key in strings.en, `${key} is a key of the table`);
    assert.equal(text, key === 'app_name' ? 'Amber Pelican' : '', `${key} is empty before the first render`);
  }
  // Only the product name and the two language names (in the select) show.
  assert.equal(doc.visibleText.replace(/\s+/g, ' '), 'Amber Pelican English Русский');
  for (const [id, type] of doc.buttons) {
    const want = id === 'p-send' ? 'submit' : id === 'download' ? null : 'button';
    assert.equal(type, want, id);
  }
  assert.equal(doc.form, true);
  assert.deepEqual(doc.maxlengths, [254, 4000]);
  assert.equal(doc.lang, 'en');
  assert.equal(doc.title, 'Amber Pelican');
  assert.deepEqual(doc.langOptions, [['system', ''], ['en', 'English'], ['ru', 'Русский']]);
  assert.deepEqual(doc.soundOptions, ['pup', 'soft-click', 'bell', 'warm-beep', 'pelican', 'ultra-minimal', 'off']);
  assert.deepEqual(doc.daysOptions, ['1', '7', '30', '0']);
  await view.close();
});

test('start-up listens before it asks, adds no global name and runs under the policy', async () => {
  const view = await rig.open();
  const names = await view.names();
  assert.deepEqual(names.slice(0, 2), ['get_status', 'history_list']);
  const order = await view.page.evaluate(() => window.__bridge.listens);
  assert.deepEqual(order, ['status', 'history', 'hotkey-captured']);
  const added = await view.page.evaluate(() =>
    Object.getOwnPropertyNames(window).filter((n) => !window.__bridge.globals.includes(n)));
  assert.deepEqual(added.sort(), ['__bridge', 'ravlen']);
  // The served policy is in force: an inline script would not run.
  const csp = await view.page.evaluate(async () => (await fetch('/').catch((e) => 'refused: ' + e)).toString());
  assert.match(csp, /^refused/);
  await view.page.evaluate(() => { window.__bridge.violations.length = 0; });
  view.trouble.length = 0;
  await view.close();
});

test('every keyed element gets its text and placeholder in the snapshot language', async () => {
  for (const lang of ['en', 'ru']) {
    const view = await rig.open({ status: snapshot(lang) });
    const texts = await view.page.evaluate(() =>
      [...document.querySelectorAll('[data-t]')].map((e) => [e.id, e.dataset.t, e.textContent]));
    const table = strings[lang];
    const label = lang === 'ru' ? 'правый Alt' : 'AltGr';
    for (const [id, key, text] of texts) {
      if (['engine-note', 'download', 'update-go', 'p-send', 'hist-clear-yes'].includes(id)) continue;
      assert.equal(text, table[key].split('{key}').join(label), key);
    }
    assert.equal(await view.attr('p-email', 'placeholder'), table.email_placeholder);
    assert.equal(await view.attr('p-text', 'placeholder'), table.problem_placeholder);
    assert.equal(await view.page.evaluate(() => document.documentElement.lang), lang);
    assert.equal(await view.text('#hist-clear-yes'), table.history_clear_yes.replace('{n}', '0'));
    assert.equal(await view.text('#about-version'), table.about_version.replace('{version}', '0.1.20'));
    await view.close();
  }
});
