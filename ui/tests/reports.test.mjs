// Crash-report note and question, the problem-report form, the update
// banner and the version line.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Rig, snapshot, strings } from './harness.mjs';

const rig = new Rig();
before(() => rig.start());
after(() => rig.stop());

const T = strings.en;

test('the crash-report note in each state, its copy button and the question', async () => {
  const view = await rig.open({ status: snapshot('en', { diag_ask: true }) });
  assert.equal(await view.hidden('diag-note'), true);
  assert.equal(await view.hidden('diag-ask'), false);
  // [changes, data-state, text, copy button shown]
  const cases = [
    [{ diag_sending: true }, 'sending', T.diag_sending, false],
    [{ diag_note: { state: 'sent', id: 'R-42' } }, 'sent', 'Report R-42 sent', true],
    [{ diag_note: { state: 'queued', id: null } }, 'queued', T.diag_queued, false],
    [{ diag_note: { state: 'failed', id: null } }, 'failed', T.diag_failed, false],
    [{ diag_sending: true, diag_note: { state: 'sent', id: 'R-42' } }, 'sending', T.diag_sending, false],
  ];
  for (const [changes, state, text, copy] of cases) {
    await view.status(snapshot('en', changes));
    assert.equal(await view.hidden('diag-note'), false);
    assert.equal(await view.attr('diag-note', 'data-state'), state);
    assert.equal(await view.text('#diag-note-text'), text);
    assert.equal(await view.hidden('diag-copy'), !copy);
  }
  await view.status(snapshot('en', { diag_ask: true }));
  await view.click('#diag-ask-no');
  await view.click('#diag-ask-yes');
  await view.click('#diag-auto');
  assert.deepEqual(await view.calls('set_diag_auto'), [{ on: false }, { on: true }, { on: true }]);
  // The switch follows the host unless it has the focus.
  await view.status(snapshot('en', { diag_auto: false }));
  assert.equal(await view.page.isChecked('#diag-auto'), true);
  await view.page.focus('#hk-change');
  await view.status(snapshot('en', { diag_auto: false }));
  assert.equal(await view.page.isChecked('#diag-auto'), false);
  assert.equal(await view.hidden('diag-ask'), true);
  await view.close();
});

test('copying the report id: the clipboard, the copy command, and neither', async () => {
  const sent = snapshot('en', { diag_note: { state: 'sent', id: 'R-7' } });
  // With clipboard access the id goes there.
  let view = await rig.open({ status: sent, permissions: ['clipboard-read', 'clipboard-write'] });
  await view.click('#diag-copy');
  assert.equal(await view.text('#diag-copy'), T.copied);
  assert.equal(await view.page.evaluate(() => navigator.clipboard.readText()), 'R-7');
  await view.status(sent);
  assert.equal(await view.text('#diag-copy'), T.copy, 'the next snapshot brings "Copy" back');
  await view.close();

  // Without the clipboard interface the document's copy command is used.
  view = await rig.open({ status: sent });
  await view.page.evaluate(() => {
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: () => Promise.reject(new Error('no')) } });
    window.copied = [];
    document.addEventListener('copy', () => window.copied.push(String(getSelection())));
  });
  await view.click('#diag-copy');
  assert.deepEqual(await view.page.evaluate(() => window.copied), ['R-7']);
  assert.equal(await view.text('#diag-copy'), T.copied);
  assert.equal(await view.page.evaluate(() => document.querySelectorAll('textarea').length), 1, 'the helper is gone');
  assert.equal(await view.focusedId(), 'diag-copy');
  await view.close();

  // When both ways fail the button keeps "Copy".
  view = await rig.open({ status: sent });
  await view.page.evaluate(() => {
    Object.defineProperty(navigator, 'clipboard', { value: undefined });
    document.execCommand = () => false;
  });
  await view.click('#diag-copy');
  assert.equal(await view.text('#diag-copy'), T.copy);
  await view.close();
});

test('the problem form: opening, focus, sending, failures, result and closing', async () => {
  const open = (changes = {}) => snapshot('en', { problem_open: true, ...changes });
  const view = await rig.open({ plans: { problem_send: [{ reject: 'problem_bad_email' }] } });
  assert.equal(await view.hidden('problem'), true);
  // Opening with an account fills the e-mail and focuses the text (in a task of its own).
  await view.status(open({ account: { email: 'me@example.org', me: null } }));
  assert.equal(await view.hidden('problem'), false);
  assert.equal(await view.page.inputValue('#p-email'), 'me@example.org');
  assert.equal(await view.focusedId(), 'p-text');
  assert.equal(await view.hidden('f-problem'), false);
  assert.equal(await view.hidden('p-result'), true);

  await view.page.fill('#p-email', 'not an address');
  await view.page.fill('#p-text', 'short');
  await view.click('#p-send');
  assert.deepEqual(await view.calls('problem_send'), [{ email: 'not an address', text: 'short' }]);
  assert.equal(await view.text('#p-error'), T.problem_bad_email);
  assert.equal(await view.hidden('p-error'), false);
  assert.equal(await view.focusedId(), 'p-email');
  await view.plan('problem_send', { reject: 'problem_short' });
  await view.page.press('#p-email', 'Enter');
  await view.flush();
  assert.equal(await view.text('#p-error'), T.problem_short);
  assert.equal(await view.focusedId(), 'p-text');
  await view.plan('problem_send', { reject: 'something else' });
  await view.click('#p-send');
  assert.equal(await view.text('#p-error'), 'something else');
  await view.status(open());
  assert.equal(await view.hidden('p-error'), false, 'a render keeps the line');

  // Sending, then a failed upload, then a send that goes through.
  await view.plan('problem_send', { hold: true });
  await view.click('#p-send');
  assert.equal(await view.hidden('p-error'), true, 'a submit removes the line first');
  await view.release('problem_send', { resolve: null });
  await view.status(open({ problem_sending: true }));
  assert.equal(await view.page.isDisabled('#p-send'), true);
  assert.equal(await view.text('#p-send'), T.problem_sending);
  await view.status(open({ problem_note: { state: 'failed', id: null, email: 'a@b.cd' } }));
  assert.equal(await view.page.isDisabled('#p-send'), false);
  assert.equal(await view.text('#p-send'), T.problem_send);
  assert.equal(await view.text('#p-error'), T.problem_failed);
  assert.equal(await view.page.inputValue('#p-text'), 'short', 'the typed text stays');
  await view.status(open({ problem_note: { state: 'sent', id: 'P-9', email: 'a@b.cd' } }));
  assert.equal(await view.hidden('f-problem'), true);
  assert.equal(await view.hidden('p-result'), false);
  assert.equal(await view.text('#p-result-text'), 'Sent (P-9). We will answer at a@b.cd.');

  // Done empties the text, keeps the e-mail and closes.
  await view.click('#p-done');
  assert.deepEqual(await view.calls('problem_close'), [{}]);
  assert.equal(await view.page.inputValue('#p-text'), '');
  assert.equal(await view.hidden('p-error'), true);
  await view.status(snapshot('en'));
  assert.equal(await view.hidden('problem'), true);
  // Opening again without an account keeps the e-mail typed before and focuses the text.
  await view.status(open());
  assert.equal(await view.page.inputValue('#p-email'), 'not an address');
  assert.equal(await view.focusedId(), 'p-text');
  await view.page.fill('#p-text', 'kept');
  await view.click('#p-cancel');
  assert.equal((await view.calls('problem_close')).length, 2);
  await view.status(snapshot('en'));
  await view.page.evaluate(() => { document.getElementById('p-email').value = ''; });
  await view.status(open());
  assert.equal(await view.focusedId(), 'p-email', 'an empty e-mail field takes the focus');
  assert.equal(await view.page.inputValue('#p-text'), 'kept');
  await view.close();
});

const update = (changes) => ({ version: '0.2.0', installing: false, waiting: false, done: 0, total: 0, error: null, ...changes });

test('the update banner in each state', async () => {
  const view = await rig.open();
  assert.equal(await view.hidden('update'), true);
  // [update, text, failed class, button text or null when hidden]
  const cases = [
    [update({}), 'Version 0.2.0 is available.', false, T.update_btn],
    [update({ installing: true, done: 500, total: 1000 }), 'Downloading version 0.2.0… 50%', false, null],
    [update({ installing: true, done: 999, total: 1000 }), 'Downloading version 0.2.0… 99%', false, null],
    [update({ installing: true, done: 3 * 1048576 + 524288, total: 0 }), 'Downloading version 0.2.0… 4 MB', false, null],
    [update({ installing: true, done: 1000, total: 1000 }), 'Installing version 0.2.0…', false, null],
    [update({ installing: true, waiting: true, done: 1000, total: 1000 }), T.update_waiting.replace('{version}', '0.2.0'), false, null],
    [update({ error: 'signature <bad>' }), 'Could not install the update: signature <bad>', true, T.update_retry],
    [update({ error: '' }), 'Could not install the update: ', true, T.update_retry],
  ];
  for (const [u, text, failed, button] of cases) {
    await view.status(snapshot('en', { update: u }));
    assert.equal(await view.hidden('update'), false);
    assert.equal(await view.text('#update-text'), text);
    assert.equal(await view.page.evaluate(() => document.getElementById('update').classList.contains('failed')), failed);
    assert.equal(await view.hidden('update-go'), button === null);
    if (button !== null) assert.equal(await view.text('#update-go'), button);
  }
  await view.click('#update-go');
  assert.deepEqual(await view.calls('update_install'), [{}]);
  await view.status(snapshot('ru', { update: null, version: '9.9.9' }));
  assert.equal(await view.hidden('update'), true);
  assert.equal(await view.text('#about-version'), 'Версия 9.9.9');
  await view.close();
});
