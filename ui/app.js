// The main window's page script. It shows what the host publishes (the
// status snapshot and the history list) and turns the user's clicks into host
// commands. Every render rebuilds every text and every visibility from the
// snapshot; host values always go in as text or attribute values, never as
// markup.
(function () {
  'use strict';

  const shell = window.ravlen;
  const has = Object.prototype.hasOwnProperty;

  // ---- Page-wide helpers -------------------------------------------------

  let S = null; // the last snapshot applied

  // History (the list as the host gave it, ids being recognised again, the one undo).
  let H = [];
  const working = new Set();
  let undoId = null;
  let undoTimer = null;

  // Problem report: whether the form was open at the last render.
  let problemWasOpen = false;

  // Dictation key: the recorded key waiting for Save, and whether its row
  // still has to take the focus once it shows.
  let HK = null;
  let hkFocusDue = false;

  const $ = (id) => document.getElementById(id);
  const drop = () => {};
  // Sends a command whose answer the page does not act on.
  const send = (name, args) => { shell.invoke(name, args).catch(drop); };
  const txt = (v) => (v === null || v === undefined ? '' : String(v));
  const focused = (el) => document.activeElement === el;

  function show(id, on) {
    const el = $(id);
    if (el) el.hidden = !on;
  }

  function mb(bytes) {
    return Math.round((Number(bytes) || 0) / 1048576);
  }

  // Text of a string key for the current snapshot: "{key}" becomes the
  // dictation key's label; n fills "{n}" (a number) or named placeholders (a record).
  function t(key, n) {
    const strings = S && S.strings;
    let s = key;
    if (strings && typeof strings === 'object' && has.call(strings, key) &&
        typeof strings[key] === 'string' && strings[key] !== '') {
      s = strings[key];
    }
    if (S && S.hotkey_label) s = s.split('{key}').join(String(S.hotkey_label));
    if (n === undefined) return s;
    if (n !== null && typeof n === 'object') {
      return s.replace(/\{(\w+)\}/g, (whole, name) => (has.call(n, name) ? String(n[name]) : whole));
    }
    return s.replace('{n}', () => String(n));
  }

  // A snapshot's own language, for number and date formatting.
  const locale = () => (S && S.lang === 'ru' ? 'ru' : 'en');

  // A select or checkbox keeps what the user is choosing while it has the focus.
  function setValue(id, value) {
    const el = $(id);
    if (!focused(el)) el.value = txt(value);
  }
  function setChecked(id, on) {
    const el = $(id);
    if (!focused(el)) el.checked = on === true;
  }

  // ---- Status line and render ------------------------------------------

  const MODEL_PHASES = ['no_model', 'downloading', 'loading'];
  const isModelPhase = (p) => MODEL_PHASES.includes(p);
  const isResting = (p) => isModelPhase(p) || p === 'ready';
  const isListening = (p) => p === 'recording' || p === 'hands_free';

  function phaseKey(s) {
    const p = s.phase;
    if (s.esc_hint && isListening(p)) return 'esc_again';
    if (s.limit_warn && isListening(p)) return 'limit_soon';
    if (s.hotkey_broken && isResting(p) && (s.cloud_ready || p === 'ready')) return 'window_hotkey_failed';
    if (s.cloud_ready && isResting(p)) return 'tray_ready';
    if (p === 'no_model' || p === 'downloading') return 'tray_no_model';
    if (p === 'loading') return 'model_loading';
    if (p === 'recording') return 'tray_recording';
    if (p === 'hands_free') return 'tray_handsfree';
    if (p === 'transcribing') return 'tray_transcribing';
    return 'tray_ready';
  }

  function translate() {
    for (const el of document.querySelectorAll('[data-t]')) el.textContent = t(el.dataset.t);
    for (const el of document.querySelectorAll('[data-tp]')) el.placeholder = t(el.dataset.tp);
    $('hist-clear-yes').textContent = t('history_clear_yes', H.length);
  }

  function renderModel(s) {
    const m = s.model && typeof s.model === 'object' ? s.model : {};
    const phase = s.phase;
    show('model-ready', !isModelPhase(phase) && m.present === true);
    show('model-loading', phase === 'loading');
    show('model-missing', phase === 'no_model' && !m.downloading);
    show('model-progress', m.downloading === true);
    $('download').textContent = t(m.error ? 'model_retry' : 'model_download');
    if (m.downloading) {
      const done = Number(m.done) || 0;
      const total = Number(m.total) || 0;
      const pct = total ? Math.floor((done * 100) / total) : 0;
      $('bar-fill').style.width = pct + '%';
      $('bar').setAttribute('aria-valuenow', String(pct));
      $('progress-text').textContent = pct + '% · ' + mb(done) + ' / ' + mb(total) + ' MB';
    }
    show('model-error', !!m.error && !m.downloading);
    $('model-error').textContent = txt(m.error);
  }

  function render(s) {
    const langChanged = S !== null && S.lang !== s.lang;
    S = s;
    document.documentElement.lang = txt(s.lang);
    translate();

    const state = $('state');
    state.dataset.phase = s.cloud_ready && isModelPhase(s.phase) ? 'ready' : txt(s.phase);
    state.dataset.blocked = s.hotkey_broken ? '1' : '0';

    show('partial', !!s.partial);
    $('partial').textContent = txt(s.partial);

    setValue('engine', s.engine);
    $('engine-note').textContent = t(s.engine === 'local' ? 'engine_local_note' : 'engine_cloud_note');

    $('state-text').textContent = t(phaseKey(s));

    $('backend').textContent = !s.backend ? '' : t(s.backend === 'cloud' ? 'engine_cloud' : 'engine_local');
    show('engine-wrap', s.cloud_offered === true);
    show('model-wrap', true);

    renderDiag(s);
    renderProblem(s);
    renderModel(s);

    show('last-wrap', !!s.last_text);
    $('last-text').textContent = txt(s.last_text);

    show('last-error', !!s.last_error);
    $('last-error').textContent = s.last_error ? t('error_prefix') + ': ' + s.last_error : '';

    show('mic-wrap', s.mic_settings === true);

    renderKey(s);
    renderRetention(s);
    $('about-version').textContent = t('about_version', { version: txt(s.version) });
    renderUpdate(s);
    renderRecovered(s);
    if (langChanged) renderHistory();
  }

  // ---- History ------------------------------------------------------------

  const formats = new Map();
  function format(kind, make) {
    const key = locale() + ':' + kind;
    if (!formats.has(key)) formats.set(key, make(locale()));
    return formats.get(key);
  }

  function clock(sec) {
    const when = new Date(Number(sec) * 1000);
    try {
      const now = new Date();
      const today = when.getFullYear() === now.getFullYear() && when.getMonth() === now.getMonth() &&
        when.getDate() === now.getDate();
      const f = today
        ? format('time', (l) => new Intl.DateTimeFormat(l, { hour: '2-digit', minute: '2-digit' }))
        : format('date', (l) => new Intl.DateTimeFormat(l, {
          day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit',
        }));
      return f.format(when);
    } catch (e) {
      try {
        return when.toISOString().slice(0, 16).replace('T', ' ');
      } catch (e2) {
        return '';
      }
    }
  }

  function secs(x) {
    const f = format('secs', (l) => new Intl.NumberFormat(l, { maximumFractionDigits: 1 }));
    return f.format(Number(x) || 0) + (locale() === 'ru' ? ' с' : ' s');
  }

  function btn(key, fn, disabled) {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = t(key);
    b.disabled = disabled === true;
    b.addEventListener('click', fn);
    return b;
  }

  function div(cls, text) {
    const d = document.createElement('div');
    d.className = cls;
    if (text !== undefined) d.textContent = text;
    return d;
  }

  const copyTimers = new WeakMap();
  function copyEntry(id, button) {
    shell.invoke('history_copy', { id: id }).then(() => {
      button.textContent = t('history_copied');
      button.dataset.done = '1';
      clearTimeout(copyTimers.get(button));
      copyTimers.set(button, setTimeout(() => {
        button.textContent = t('history_copy');
        delete button.dataset.done;
      }, 1500));
    }, drop);
  }

  function row(e) {
    const id = txt(e.id);
    const status = txt(e.status);
    const busy = working.has(id);
    const li = document.createElement('li');
    li.dataset.id = id;

    const meta = div('h-meta');
    const mark = document.createElement('span');
    mark.className = 'h-status';
    mark.dataset.s = busy ? 'working' : status;
    mark.textContent = t(busy ? 'history_working' : 'history_' + status);
    meta.append(clock(e.started_at), ' · ', secs(e.duration_s), ' · ', mark);
    li.appendChild(meta);

    const text = typeof e.text === 'string' ? e.text : '';
    if (status === 'ok') li.appendChild(div('h-text', text !== '' ? text : t('history_no_text')));
    // Under an ok row's text only when the host adds one (a dictation that could not be saved).
    if (typeof e.error === 'string' && e.error !== '') li.appendChild(div('h-err', e.error));

    const btns = div('h-btns');
    const play = () => send('history_play', { id: id });
    const again = () => retry(id);
    const remove = () => del(id);
    if (status === 'ok' && text !== '') {
      const copy = btn('history_copy', () => copyEntry(id, copy));
      btns.appendChild(copy);
      li.classList.add('copyable');
      li.addEventListener('click', (ev) => {
        if (ev.target instanceof Element && ev.target.closest('button')) return;
        const sel = document.getSelection();
        if (sel && sel.toString() !== '' && sel.anchorNode && li.contains(sel.anchorNode)) return;
        copyEntry(id, copy);
      });
    }
    if (status === 'cancelled') {
      btns.appendChild(btn('history_delete', remove));
    } else if (status === 'recording') {
      btns.append(btn('history_play', play), btn('history_retry', again, true), btn('history_delete', remove, true));
    } else {
      btns.append(btn('history_play', play), btn('history_retry', again, busy), btn('history_delete', remove));
    }
    li.appendChild(btns);
    return li;
  }

  function renderHistory() {
    const list = $('hist');
    list.textContent = '';
    const empty = H.length === 0;
    show('hist-empty', empty);
    $('hist-clear').disabled = empty;
    if (empty) closeConfirm();
    $('hist-clear-yes').textContent = t('history_clear_yes', H.length);
    const rows = document.createDocumentFragment();
    for (const e of H) rows.appendChild(row(e));
    list.appendChild(rows);
  }

  function loadHistory() {
    return shell.invoke('history_list').then(
      (list) => (Array.isArray(list) ? list.filter((e) => e !== null && typeof e === 'object') : []),
      () => []).then((list) => {
      H = list;
      const listed = new Set(H.map((e) => txt(e.id)));
      for (const id of [...working]) if (!listed.has(id)) working.delete(id);
      renderHistory();
    });
  }

  function retry(id) {
    working.add(id);
    renderHistory();
    shell.invoke('history_retry', { id: id }).catch(() => {
      working.delete(id);
      renderHistory();
    });
  }

  function closeUndo() {
    undoId = null;
    clearTimeout(undoTimer);
    undoTimer = null;
    show('hist-undo', false);
  }

  function del(id) {
    // A delete the host refused leaves nothing to undo.
    shell.invoke('history_delete', { id: id }).catch(() => {
      if (undoId === id) closeUndo();
    });
    undoId = id;
    show('hist-undo', true);
    clearTimeout(undoTimer);
    undoTimer = setTimeout(closeUndo, 5500);
  }

  function undo() {
    const id = undoId;
    closeUndo();
    if (id !== null) send('history_undo', { id: id });
  }

  function onHistory(payload) {
    if (typeof payload === 'string') working.delete(payload);
    loadHistory();
  }

  function renderRecovered(s) {
    const r = s.recovered;
    const on = r !== null && typeof r === 'object';
    show('recovered', on);
    if (!on) return;
    $('recovered-text').textContent = t('history_recovered', { secs: Math.round(Number(r.duration_s) || 0) });
    $('recovered').dataset.id = txt(r.id);
  }

  function renderRetention(s) {
    setValue('hist-days', s.history_days ? String(s.history_days) : '0');
  }

  function closeConfirm() {
    show('hist-confirm', false);
    show('hist-clear', true);
  }

  function openConfirm() {
    $('hist-clear-yes').textContent = t('history_clear_yes', H.length);
    show('hist-confirm', true);
    show('hist-clear', false);
  }

  // ---- Crash reports, problem report, update banner ----------------------

  function renderDiag(s) {
    const note = s.diag_note && typeof s.diag_note === 'object' ? s.diag_note : null;
    show('diag-note', s.diag_sending === true || note !== null);
    if (s.diag_sending) {
      $('diag-note').dataset.state = 'sending';
      $('diag-note-text').textContent = t('diag_sending');
    } else if (note) {
      $('diag-note').dataset.state = txt(note.state);
      $('diag-note-text').textContent =
        note.state === 'sent' ? t('diag_sent', { id: txt(note.id) }) : t('diag_' + txt(note.state));
    }
    show('diag-copy', !s.diag_sending && note !== null && note.state === 'sent');
    setChecked('diag-auto', s.diag_auto);
    show('diag-ask', s.diag_ask === true);
  }

  // Copies through the clipboard interface, or else the document's copy command.
  async function copyText(text) {
    try {
      await navigator.clipboard.writeText(text);
      return true;
    } catch (e) {
      const back = document.activeElement;
      const area = document.createElement('textarea');
      area.value = text;
      area.setAttribute('readonly', '');
      document.body.appendChild(area);
      area.select();
      let done = false;
      try {
        done = document.execCommand('copy');
      } catch (e2) {
        done = false;
      }
      area.remove();
      if (back && back.focus) back.focus();
      return done;
    }
  }

  function copyReportId() {
    const note = S && S.diag_note;
    const id = note && typeof note === 'object' ? note.id : null;
    if (id === null || id === undefined || id === '') return;
    copyText(String(id)).then((done) => {
      if (done) $('diag-copy').textContent = t('copied');
    });
  }

  function problemError(key) {
    const line = $('p-error');
    if (key === undefined) {
      line.hidden = true;
      line.textContent = '';
    } else {
      line.textContent = t(key);
      line.hidden = false;
    }
  }

  function renderProblem(s) {
    show('problem', s.problem_open === true);
    if (s.problem_open !== true) {
      problemWasOpen = false;
      return;
    }
    if (!problemWasOpen) {
      problemWasOpen = true;
      const email = $('p-email');
      if (email.value === '' && s.account && typeof s.account === 'object' && s.account.email) {
        email.value = String(s.account.email);
      }
      setTimeout(() => (email.value !== '' ? $('p-text') : email).focus(), 0);
    }
    const note = s.problem_note && typeof s.problem_note === 'object' ? s.problem_note : null;
    const sent = note !== null && note.state === 'sent';
    show('f-problem', !sent);
    show('p-result', sent);
    if (sent) $('p-result-text').textContent = t('problem_sent', { id: txt(note.id), email: txt(note.email) });
    const sending = s.problem_sending === true;
    $('p-send').disabled = sending;
    $('p-send').textContent = t(sending ? 'problem_sending' : 'problem_send');
    if (!sending && note !== null && note.state === 'failed') problemError('problem_failed');
  }

  function submitProblem(ev) {
    ev.preventDefault();
    problemError();
    shell.invoke('problem_send', { email: $('p-email').value, text: $('p-text').value }).catch((e) => {
      const code = txt(e);
      problemError(code);
      (code === 'problem_bad_email' ? $('p-email') : $('p-text')).focus();
    });
  }

  function closeProblem() {
    problemError();
    send('problem_close');
  }

  function renderUpdate(s) {
    const u = s.update && typeof s.update === 'object' ? s.update : null;
    show('update', u !== null);
    if (u === null) return;
    const failed = typeof u.error === 'string';
    const version = txt(u.version);
    const done = Number(u.done) || 0;
    const total = Number(u.total) || 0;
    let text;
    if (failed) {
      text = t('update_failed', { version: version, error: u.error });
    } else if (u.waiting) {
      text = t('update_waiting', { version: version });
    } else if (u.installing && total > 0 && done >= total) {
      text = t('update_installing', { version: version });
    } else if (u.installing) {
      const pct = total > 0 ? Math.floor((done / total) * 100) + '%' : mb(done) + ' MB';
      text = t('update_downloading', { version: version, pct: pct });
    } else {
      text = t('update_available', { version: version });
    }
    $('update-text').textContent = text;
    $('update').classList.toggle('failed', failed);
    show('update-go', !u.installing);
    $('update-go').textContent = t(failed ? 'update_retry' : 'update_btn');
  }

  // ---- Dictation key and preferences --------------------------------------

  function renderKey(s) {
    setValue('lang', s.lang_choice);
    setValue('sound-set', s.sound_set);
    $('hk-label').textContent = txt(s.hotkey_label);
    show('hk-default', s.hotkey_default !== true);
    const capturing = s.hotkey_capturing === true;
    const recorded = !capturing && HK !== null;
    show('hk-capture', capturing);
    show('hk-result', recorded);
    show('hk-acts', !capturing && HK === null);
    const problem = $('hk-problem');
    problem.hidden = !s.hotkey_problem || capturing;
    problem.textContent = txt(s.hotkey_problem);
    problem.dataset.fatal = s.hotkey_broken ? '1' : '0';
    show('autostart-wrap', s.autostart_available === true);
    setChecked('autostart', s.autostart);
    setValue('text-size', s.text_size);
    document.documentElement.dataset.textSize = txt(s.text_size);
    if (recorded && hkFocusDue) {
      hkFocusDue = false;
      $(HK.verdict === 'reject' ? 'hk-other' : 'hk-save').focus();
    }
  }

  function showRecorded(p) {
    if (p === null || typeof p !== 'object') return;
    HK = p;
    const label = txt(p.label);
    $('hk-new').textContent = label;
    show('hk-new', label !== '');
    $('hk-reason').textContent = txt(p.reason);
    $('hk-reason').dataset.v = txt(p.verdict);
    show('hk-save', p.verdict !== 'reject');
    $('hk-save').textContent = t(p.verdict === 'confirm' ? 'hotkey_save_anyway' : 'hotkey_save');
    show('hk-other', p.verdict !== 'ok');
    hkFocusDue = true;
    if (S) render(S);
  }

  function startCapture(ev) {
    // Enter or Space pressed as the new key must not press this button again.
    ev.currentTarget.blur();
    HK = null;
    hkFocusDue = false;
    send('hotkey_capture');
  }

  function dropRecorded() {
    HK = null;
    hkFocusDue = false;
  }

  function saveKey() {
    if (HK === null || HK.text === null || HK.text === undefined || HK.text === '') return;
    shell.invoke('hotkey_set', { text: HK.text }).then(() => {
      dropRecorded();
      if (S) render(S);
    }, (e) => {
      $('hk-reason').textContent = txt(e);
    });
  }

  // While a key is being recorded, keys reaching the window do nothing here.
  function swallowKey(ev) {
    if (S && S.hotkey_capturing === true) {
      ev.preventDefault();
      ev.stopImmediatePropagation();
    }
  }

  // ---- Start-up -------------------------------------------------------------

  function on(id, type, fn) {
    $(id).addEventListener(type, fn);
  }

  function wire() {
    on('download', 'click', () => send('start_download'));
    on('mic-settings', 'click', () => send('open_mic_settings'));
    on('engine', 'change', () => send('set_engine', { engine: $('engine').value }));

    on('recovered-retry', 'click', () => retry(txt($('recovered').dataset.id)));
    on('recovered-delete', 'click', () => del(txt($('recovered').dataset.id)));
    on('hist-undo-btn', 'click', undo);
    on('hist-days', 'change', () => {
      const d = Number($('hist-days').value);
      send('set_history_days', { days: d > 0 ? d : null });
    });
    on('hist-clear', 'click', openConfirm);
    on('hist-clear-no', 'click', closeConfirm);
    on('hist-clear-yes', 'click', () => {
      shell.invoke('history_delete_all').then(closeConfirm, drop);
    });

    on('diag-ask-yes', 'click', () => send('set_diag_auto', { on: true }));
    on('diag-ask-no', 'click', () => send('set_diag_auto', { on: false }));
    on('diag-auto', 'change', () => send('set_diag_auto', { on: $('diag-auto').checked }));
    on('diag-copy', 'click', copyReportId);
    on('f-problem', 'submit', submitProblem);
    on('p-cancel', 'click', closeProblem);
    on('p-done', 'click', () => {
      $('p-text').value = '';
      closeProblem();
    });
    on('update-go', 'click', () => send('update_install'));

    on('hk-change', 'click', startCapture);
    on('hk-other', 'click', startCapture);
    on('hk-cancel', 'click', () => {
      dropRecorded();
      send('hotkey_cancel');
    });
    on('hk-cancel2', 'click', () => {
      dropRecorded();
      if (S) render(S);
    });
    on('hk-default', 'click', () => {
      dropRecorded();
      send('hotkey_reset');
    });
    on('hk-save', 'click', saveKey);
    on('lang', 'change', () => send('set_language', { lang: $('lang').value }));
    on('sound-set', 'change', () => send('set_sound_set', { set: $('sound-set').value }));
    on('text-size', 'change', () => send('set_text_size', { size: $('text-size').value }));
    on('autostart', 'change', () => send('set_autostart', { on: $('autostart').checked }));

    window.addEventListener('keydown', swallowKey, true);
    window.addEventListener('keyup', swallowKey, true);
    // Closing the window while a key is being recorded ends the recording.
    window.addEventListener('pagehide', () => {
      if (S && S.hotkey_capturing === true) send('hotkey_cancel');
    });
    window.addEventListener('focus', () => {
      if (S && S.account !== null && S.account !== undefined) send('account_refresh');
    });
  }

  const isSnapshot = (s) => s !== null && typeof s === 'object' && !Array.isArray(s);
  const listening = Promise.allSettled([
    shell.listen('status', (s) => { if (isSnapshot(s)) render(s); }),
    shell.listen('history', onHistory),
  ]);
  listening.then(() => shell.invoke('get_status')).then((s) => { if (isSnapshot(s)) render(s); }, drop);
  shell.listen('hotkey-captured', showRecorded).catch(drop);
  wire();
  listening.then(loadHistory);
})();
