// Host values that look like markup, placeholders or replacement patterns
// show as text: they add no element, run nothing and load nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Rig, snapshot, entry, strings } from './harness.mjs';

const rig = new Rig();
before(() => rig.start());
after(() => rig.stop());

const EVIL = '<img src="/x" onerror="window.pwned=1"><script>window.pwned=2</script><b class="evil">b</b>$&$1 "]\'';

// Every string of the table and every free text of the snapshot is hostile.
function hostileStatus() {
  const table = Object.fromEntries(Object.keys(strings.en).map((k) => [k, `${EVIL} {key} {n} {version} {id} {email} {error} {pct} {secs}`]));
  return snapshot('en', {
    strings: table,
    hotkey_label: EVIL,
    phase: EVIL,
    backend: EVIL,
    last_text: EVIL,
    last_error: EVIL,
    partial: EVIL,
    model: { present: false, downloading: true, done: 1, total: 2, error: EVIL },
    hotkey_problem: EVIL,
    hotkey_broken: true,
    version: EVIL,
    text_size: EVIL,
    sound_set: EVIL,
    lang_choice: EVIL,
    diag_note: { state: 'sent', id: EVIL },
    problem_open: true,
    problem_note: { state: 'sent', id: EVIL, email: EVIL },
    account: { email: EVIL, me: null },
    update: { version: EVIL, installing: false, waiting: false, done: 0, total: 0, error: EVIL },
    recovered: entry(EVIL, { status: 'interrupted', duration_s: 1 }),
    history_days: EVIL,
  });
}

const HISTORY = [
  entry(EVIL, { text: EVIL }),
  entry('f', { status: 'failed', text: null, error: EVIL }),
  entry('s', { status: EVIL, error: EVIL }),
  entry('t', { started_at: EVIL, duration_s: EVIL }),
];

async function census(view) {
  return view.page.evaluate(() => ({
    evil: document.querySelectorAll('.evil, img, main script, b').length,
    scripts: document.scripts.length,
    pwned: window.pwned,
  }));
}

test('hostile host texts show literally everywhere and add no element', async () => {
  const view = await rig.open({ status: hostileStatus(), history: HISTORY,
    plans: { problem_send: [{ reject: EVIL }], hotkey_set: [{ reject: EVIL }] } });
  await view.emit('hotkey-captured', { text: 'X', label: EVIL, verdict: 'confirm', reason: EVIL });
  await view.page.evaluate(() => document.getElementById('f-problem').requestSubmit());
  await view.flush();
  await view.click('#hk-save');
  await view.emit('history', EVIL);
  // A language change also rebuilds the rows with the hostile snapshot.
  await view.status({ ...hostileStatus(), lang: 'ru' });
  await view.flush();
  assert.deepEqual(await census(view), { evil: 0, scripts: 1, pwned: undefined });

  const text = (sel) => view.text(sel);
  for (const id of ['#last-text', '#partial', '#model-error', '#hk-problem', '#hk-new', '#hk-reason', '#hk-label'])
    assert.equal(await text(id), EVIL, id);
  assert.ok((await text('#last-error')).endsWith(': ' + EVIL));
  assert.ok((await text('#state-text')).startsWith(EVIL + ' ' + EVIL + ' {n}'), await text('#state-text'));
  assert.ok((await text('#p-error')).startsWith(EVIL));
  assert.equal(await view.page.inputValue('#p-email'), EVIL);
  assert.ok((await text('#update-text')).includes(`${EVIL} {n} ${EVIL} {id} {email} ${EVIL}`), await text('#update-text'));
  assert.ok((await text('#p-result-text')).includes(`{version} ${EVIL} ${EVIL}`));
  assert.equal(await view.attr('recovered', 'data-id'), EVIL);
  assert.equal(await view.attr('state', 'data-phase'), EVIL);
  assert.equal(await view.page.evaluate(() => document.documentElement.dataset.textSize), EVIL);
  const rows = await view.page.evaluate(() => [...document.querySelectorAll('#hist > li')].map((li) =>
    [li.dataset.id, li.querySelector('.h-text, .h-err') && li.querySelector('.h-text, .h-err').textContent,
      li.querySelector('.h-meta').textContent]));
  assert.equal(rows[0][0], EVIL);
  assert.equal(rows[0][1], EVIL);
  assert.equal(rows[1][1], EVIL);
  assert.equal(rows[2][1], EVIL);
  assert.match(rows[3][2], /^ · 0 с · /, 'an unreadable time and length leave empty and zero');

  // The row with the hostile id still acts on exactly that id.
  await view.click('#hist > li:first-child .h-btns button:last-child');
  assert.deepEqual(await view.calls('history_delete'), [{ id: EVIL }]);
  await view.click('#recovered-retry');
  assert.deepEqual(await view.calls('history_retry'), [{ id: EVIL }]);
  assert.deepEqual(await census(view), { evil: 0, scripts: 1, pwned: undefined });
  assert.ok(!view.requests.includes('/x'), 'no image was loaded');
  await view.close();
});

test('payloads of the wrong shape are ignored or read as empty', async () => {
  const view = await rig.open({ history: 'not a list' });
  assert.equal(await view.hidden('hist-empty'), false);
  for (const payload of [null, 'text', 42, [], true]) await view.status(payload);
  await view.emit('hotkey-captured', null);
  await view.emit('hotkey-captured', 'Ctrl+A');
  assert.equal(await view.hidden('hk-result'), true);
  await view.plan('history_list', { resolve: [null, 5, 'x', entry('ok')] });
  await view.emit('history', 42);
  assert.equal(await view.page.evaluate(() => document.querySelectorAll('#hist > li').length), 1);
  await view.status(snapshot('en', { strings: null, model: null, update: 'soon', diag_note: 'x', recovered: 'x' }));
  assert.equal(await view.text('#state-text'), 'tray_ready');
  assert.equal(await view.hidden('update'), true);
  assert.equal(await view.hidden('recovered'), true);
  await view.status(snapshot('en', { strings: { __proto__: { prefs: 'inherited' }, toString: 'own' } }));
  assert.equal(await view.text('#h-prefs'), 'prefs', 'only own strings count');
  assert.equal(await view.text('#h-about'), 'about');
  await view.close();
});
