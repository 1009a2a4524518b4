// The remote page: talks to the program's own API on the same origin, keeps itself current
// through the live channel, and never builds markup from what the server sends (text only).
'use strict';

(() => {
  const DAYS = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'];
  const HISTORY_LIMIT = 100;
  const POLL_MS = 15000;
  const RETRY_FIRST_MS = 500;
  const RETRY_MAX_MS = 15000;

  const $ = (id) => document.getElementById(id);

  const state = {
    loggedIn: false,
    paused: null,
    events: [],
    editingId: null,  // null: the editor adds; else the id it replaces
    history: [],
    missed: [],  // what should have played yesterday and today and left no line
    clock: null,  // {skewMs, offsetMs} from the server's "now"
    output: '',
    live: null,
    lost: false,
    retryMs: RETRY_FIRST_MS,
    retryTimer: null,
    pollTimer: null,
    dayShown: '',  // the date "What plays on" last answered
    refreshTimer: null,
    eventsTimer: null,
  };

  // ---- talking to the program ----

  class ApiError extends Error {
    constructor(status, body, retryAfter) {
      const known = body && typeof body === 'object' && typeof body.error === 'string';
      super(known ? body.error : ApiError.describe(status));
      this.status = status;
      this.field = known && typeof body.field === 'string' ? body.field : '';
      this.retryAfter = retryAfter;
    }

    static describe(status) {
      if (status === 0) return 'The program cannot be reached.';
      if (status === 401) return 'Log in again.';
      if (status === 403) return 'The program refused this request.';
      if (status === 404) return 'That is no longer there: the page is brought up to date.';
      if (status === 409) return 'Pause the schedule to edit events.';
      if (status === 429) return 'Too many wrong passwords: wait a minute.';
      return 'The program answered ' + status + '.';
    }
  }

  // Every state-changing request carries JSON, as the server demands; the session cookie goes
  // along by itself. X-Requested-With keeps the server from asking for Basic, which would make
  // the browser open its own password box over the page.
  async function api(method, path, body) {
    const init = {method, credentials: 'same-origin', cache: 'no-store', headers: {Accept: 'application/json', 'X-Requested-With': 'fetch'}};
    if (method !== 'GET') {
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body === undefined ? {} : body);
    }
    let response;
    try {
      response = await fetch(path, init);
    } catch (e) {
      throw new ApiError(0, null);
    }
    let data = null;
    if (response.status !== 204) {
      const text = await response.text();
      if (text !== '') {
        try {
          data = JSON.parse(text);
        } catch (e) {
          data = text;
        }
      }
    }
    if (!response.ok) {
      const error = new ApiError(response.status, data, response.headers.get('Retry-After'));
      if (response.status === 401 && path !== '/api/login') showLogin();
      throw error;
    }
    return data;
  }

  // ---- small helpers ----

  function el(tag, text, className) {
    const node = document.createElement(tag);
    if (text !== undefined && text !== null) node.textContent = String(text);
    if (className) node.className = className;
    return node;
  }

  function button(text, label, onClick, className) {
    const node = el('button', text, className);
    node.type = 'button';
    if (label) node.setAttribute('aria-label', label);
    node.addEventListener('click', onClick);
    return node;
  }

  function show(node, visible) {
    node.hidden = !visible;
  }

  function listOf(data, key) {
    if (Array.isArray(data)) return data;
    if (data && typeof data === 'object' && Array.isArray(data[key])) return data[key];
    return [];
  }

  function eventName(value) {
    if (value && typeof value === 'object') return value.name || '(no name)';
    return value === undefined || value === null || value === '' ? '(no name)' : String(value);
  }

  // ---- times as the reader's region writes them ----

  // A wall time (the program's, or a building's) is held as a Date whose UTC fields are that
  // wall time and is always written in UTC: the page shows the program's clock, not the
  // browser's zone, in the browser's own regional format.
  const TIME_FORMAT = new Intl.DateTimeFormat(undefined, {timeStyle: 'medium', timeZone: 'UTC'});
  const DATE_FORMAT = new Intl.DateTimeFormat(undefined, {dateStyle: 'short', timeZone: 'UTC'});
  const WEEKDAY_FORMAT = new Intl.DateTimeFormat(undefined, {weekday: 'short', timeZone: 'UTC'});

  // The wall time written in "2026-12-14T08:00:00.250+01:00", "2026-12-14", or "08:00:00" (a
  // time of day alone); null for anything else.
  function wallClock(text) {
    if (typeof text !== 'string') return null;
    const match = /^(?:(\d{4})-(\d\d)-(\d\d))?[T ]?(?:(\d\d):(\d\d):(\d\d))?/.exec(text);
    if (match[1] === undefined && match[4] === undefined) return null;
    const [y, mo, d] = match[1] === undefined ? [1970, 1, 1] : match.slice(1, 4).map(Number);
    const [h, mi, s] = match[4] === undefined ? [0, 0, 0] : match.slice(4, 7).map(Number);
    const at = new Date(Date.UTC(y, mo - 1, d, h, mi, s));
    at.setUTCFullYear(y);  // Date.UTC reads 0-99 as 1900-1999
    return Number.isNaN(at.getTime()) ? null : at;
  }

  function timeText(at) {
    return at ? TIME_FORMAT.format(at) : '';
  }

  // The region's short date with the year whole: a two-digit year reads two ways.
  function dateText(at) {
    if (!at) return '';
    return DATE_FORMAT.formatToParts(at).map((part) =>
      part.type === 'year' ? String(at.getUTCFullYear()).padStart(4, '0') : part.value).join('');
  }

  function dayText(at) {
    return at ? WEEKDAY_FORMAT.format(at) + ' ' + dateText(at) : '';
  }

  function whenText(at) {
    return at ? dateText(at) + ' ' + timeText(at) : '';
  }

  // A time today as its time alone; another day's with its weekday and date.
  function shortWhen(iso) {
    const at = wallClock(iso);
    if (!at) return '';
    const today = state.clock ? serverNow().toISOString().slice(0, 10) : '';
    if (at.toISOString().slice(0, 10) === today) return timeText(at);
    return dayText(at) + ' ' + timeText(at);
  }

  // A time shown in the reader's format keeps the program's own value in its tooltip.
  function withIso(node, iso) {
    if (typeof iso === 'string' && iso !== '') node.title = iso;
    return node;
  }

  function offsetOf(iso) {
    const match = /([+-])(\d\d):?(\d\d)$/.exec(iso);
    if (!match) return 0;
    const minutes = Number(match[2]) * 60 + Number(match[3]);
    return (match[1] === '-' ? -minutes : minutes) * 60000;
  }

  // The program's wall clock now, held as wall times are (see wallClock).
  function serverNow() {
    return new Date(Date.now() + state.clock.skewMs + state.clock.offsetMs);
  }

  function fileName(path) {
    const text = String(path || '');
    const slash = text.lastIndexOf('/');
    return slash >= 0 ? text.slice(slash + 1) : text;
  }

  function describeDays(days) {
    const list = Array.isArray(days) ? days : [];
    if (list.length === 7) return 'Every day';
    if (list.length === 5 && DAYS.slice(0, 5).every((d) => list.includes(d)) ) return 'Mon–Fri';
    return DAYS.filter((d) => list.includes(d)).join(' ') || 'No day';
  }

  function setError(node, message) {
    node.textContent = message || '';
  }

  // ---- views ----

  function showLogin(message) {
    state.loggedIn = false;
    stopLive();
    setConnection(true);
    show($('app-view'), false);
    show($('logout'), false);
    show($('login-view'), true);
    setError($('login-error'), message || '');
    $('login-password').focus();
  }

  function showApp() {
    state.loggedIn = true;
    show($('login-view'), false);
    show($('app-view'), true);
    show($('logout'), true);
  }

  function setConnection(ok) {
    state.lost = !ok;
    const banner = $('connection');
    banner.textContent = ok ? '' : 'Connection lost: trying again…';
    show(banner, !ok);
    document.body.classList.toggle('offline', !ok);
  }

  // ---- status ----

  function renderStatus(status) {
    if (!status || typeof status !== 'object') return;
    if (typeof status.now === 'string') {
      state.clock = {skewMs: Date.parse(status.now) - Date.now(), offsetMs: offsetOf(status.now)};
      tickClock();
    }
    const clock = status.clock || {};
    const sync = $('clock-sync');
    if (clock.synchronized === true) {
      sync.textContent = typeof clock.error_ms === 'number'
        ? 'synchronized (±' + Math.round(clock.error_ms) + ' ms)' : 'synchronized';
      sync.className = 'badge ok';
    } else if (clock.synchronized === false) {
      sync.textContent = 'not synchronized';
      sync.className = 'badge warn';
    } else {
      sync.textContent = 'sync unknown';
      sync.className = 'badge';
    }
    if (status.output) renderOutput(status.output);
    if (typeof status.paused === 'boolean') renderPaused(status.paused);
    renderPlaying(listOf(status.playing));
    renderNext(listOf(status.next));
  }

  function tickClock() {
    if (!state.clock) return;
    const now = serverNow();
    $('clock-time').textContent = timeText(now);
    $('clock-date').textContent = dayText(now);
  }

  function renderOutput(output) {
    state.output = [output.name, output.state, output.reason].join('|');
    $('output-name').textContent = output.name || '(no output)';
    const badge = $('output-state');
    const words = {ok: 'ok', fallback: 'default output instead', none: 'no output'};
    badge.textContent = words[output.state] || String(output.state || '');
    badge.className = 'badge ' + (output.state === 'ok' ? 'ok' : output.state === 'fallback' ? 'warn' : 'bad');
    $('output-reason').textContent = output.reason || '';
  }

  function renderPaused(paused) {
    state.paused = paused;
    const badge = $('schedule-state');
    badge.textContent = paused ? 'Paused' : 'Running';
    badge.className = 'badge ' + (paused ? 'warn' : 'ok');
    $('run').disabled = paused === false;
    $('pause').disabled = paused === true;
    show($('events-note'), !paused);
    $('event-add').disabled = !paused;
    for (const node of document.querySelectorAll('[data-edit]')) node.disabled = !paused;
    const note = $('editor').querySelector('[data-error=""]');
    const runsAgain = 'The schedule runs again: pause it to save.';
    if (!paused && !$('editor').hidden) setError(note, runsAgain);
    if (paused && note.textContent === runsAgain) setError(note, '');
  }

  function renderPlaying(playing) {
    const list = $('playing');
    list.replaceChildren();
    for (const item of playing) {
      const li = el('li');
      const name = eventName(item.event);
      li.append(el('span', name, 'name'));
      if (item.since) li.append(withIso(el('span', 'since ' + shortWhen(item.since), 'when'), item.since));
      if (item.id !== undefined) {
        li.append(button('Stop', 'Stop ' + name, () => command('/api/events/' + encodeURIComponent(item.id) + '/stop'), 'small'));
      }
      list.append(li);
    }
    show($('playing-none'), playing.length === 0);
  }

  function renderNext(next) {
    const list = $('next');
    list.replaceChildren();
    for (const item of next) {
      const li = el('li');
      li.append(withIso(el('span', shortWhen(item.due), 'when'), item.due), el('span', eventName(item.event), 'name'));
      list.append(li);
    }
    show($('next-none'), next.length === 0);
  }

  async function loadStatus() {
    renderStatus(await api('GET', '/api/status'));
  }

  async function command(path) {
    setError($('command-error'), '');
    try {
      const answer = await api('POST', path);
      // Run says what it found wrong but did anyway (a missing file, no day ticked).
      const warnings = answer && Array.isArray(answer.warnings) ? answer.warnings : [];
      setError($('command-error'), warnings.join(' '));
      await loadStatus();
    } catch (e) {
      if (e.status !== 401) setError($('command-error'), e.message);
    }
  }

  // ---- timetable ----

  function sortEvents(events) {
    return events.slice().sort((a, b) => String(a.time).localeCompare(String(b.time)) ||
      String(a.name).localeCompare(String(b.name)));
  }

  function renderEvents() {
    const body = $('events').querySelector('tbody');
    body.replaceChildren();
    for (const event of sortEvents(state.events)) {
      const tr = el('tr');
      const name = eventName(event);
      const time = withIso(el('td', timeText(wallClock(event.time)) || event.time, 'time'), event.time);
      tr.append(time, el('td', name), el('td', describeDays(event.days)));
      const file = el('td', fileName(event.file), 'opt');
      file.title = event.file || '';
      tr.append(file, el('td', (event.volume_db ?? 0) + ' dB', 'opt'));
      const cell = el('td', null, 'commands');
      cell.append(
        button('Play', 'Play now: ' + name, () => command('/api/events/' + encodeURIComponent(event.id) + '/play'), 'small'),
        button('Stop', 'Stop ' + name, () => command('/api/events/' + encodeURIComponent(event.id) + '/stop'), 'small quiet'));
      const edit = button('Edit', 'Edit ' + name, () => openEditor(event), 'small');
      const remove = button('Delete', 'Delete ' + name, () => deleteEvent(event), 'small danger');
      edit.dataset.edit = remove.dataset.edit = '';
      edit.disabled = remove.disabled = state.paused !== true;
      cell.append(edit, remove);
      tr.append(cell);
      body.append(tr);
    }
    show($('events-none'), state.events.length === 0);
  }

  async function loadEvents() {
    state.events = listOf(await api('GET', '/api/events'), 'events');
    renderEvents();
  }

  function editorField(name) {
    return $('editor').querySelector('[data-field="' + name + '"]');
  }

  function clearEditorErrors() {
    for (const node of $('editor').querySelectorAll('[data-error]')) node.textContent = '';
    for (const node of $('editor').querySelectorAll('[aria-invalid]')) node.removeAttribute('aria-invalid');
  }

  // Shows a message beside the field the API or the checks name; one it does not know goes
  // under the form.
  function editorError(field, message) {
    const form = $('editor');
    let slot = field ? form.querySelector('[data-error="' + field + '"]') : null;
    if (!slot) slot = form.querySelector('[data-error=""]');
    slot.textContent = message;
    const input = field ? editorField(field) : null;
    if (!input) return null;
    input.setAttribute('aria-invalid', 'true');
    return input.matches('fieldset') ? input.querySelector('input') : input;
  }

  function openEditor(event) {
    const form = $('editor');
    clearEditorErrors();
    state.editingId = event ? event.id : null;
    $('editor-title').textContent = event ? 'Edit ' + eventName(event) : 'New event';
    const value = event || {name: '', time: '', days: DAYS.slice(0, 5), file: '', volume_db: 0,
      start_ms: 0, stop_ms: 0, fade_in_ms: 0, fade_out_ms: 0, on_holidays: false,
      zone: '', outputs: [], priority: 'Normal', day_types: ['Normal']};
    $('ed-name').value = value.name || '';
    $('ed-time').value = value.time || '';
    for (const box of form.querySelectorAll('input[name="day"]')) {
      box.checked = Array.isArray(value.days) && value.days.includes(box.value);
    }
    $('ed-file').value = value.file || '';
    $('ed-volume').value = value.volume_db ?? 0;
    $('ed-start').value = value.start_ms ?? 0;
    $('ed-stop').value = value.stop_ms ?? 0;
    $('ed-fade-in').value = value.fade_in_ms ?? 0;
    $('ed-fade-out').value = value.fade_out_ms ?? 0;
    $('ed-holidays').checked = value.on_holidays === true;
    $('ed-priority').value = value.priority || 'Normal';
    $('ed-zone').value = value.zone || '';
    $('ed-outputs').value = (value.outputs || []).join(', ');
    $('ed-day-types').value = (value.day_types || ['Normal']).join(', ');
    show(form, true);
    $('ed-name').focus();
  }

  function closeEditor() {
    show($('editor'), false);
    state.editingId = null;
    $('event-add').focus();
  }

  const MAX_MS = 2147483647;

  function wholeNumber(text) {
    return /^-?\d+$/.test(String(text).trim()) ? Number(text) : NaN;
  }

  function commaList(text) {
    return text.split(',').map((t) => t.trim()).filter((t) => t !== '');
  }

  // The event editor's own checks, each beside its field; the server checks again.
  function readEditor() {
    const problems = [];
    const days = [...$('editor').querySelectorAll('input[name="day"]')].filter((b) => b.checked).map((b) => b.value);
    const event = {
      name: $('ed-name').value.trim(),
      time: $('ed-time').value.trim(),
      days,
      file: $('ed-file').value.trim(),
      volume_db: wholeNumber($('ed-volume').value),
      start_ms: wholeNumber($('ed-start').value),
      stop_ms: wholeNumber($('ed-stop').value),
      fade_in_ms: wholeNumber($('ed-fade-in').value),
      fade_out_ms: wholeNumber($('ed-fade-out').value),
      on_holidays: $('ed-holidays').checked,
      priority: $('ed-priority').value,
      zone: $('ed-zone').value.trim(),
      outputs: commaList($('ed-outputs').value),
      day_types: commaList($('ed-day-types').value),
    };
    if (event.day_types.length === 0) problems.push(['day_types', 'Name at least one kind of day, such as Normal.']);
    if (!/^([01]\d|2[0-3]):[0-5]\d:[0-5]\d$/.test(event.time)) {
      problems.push(['time', 'Write the time as HH:MM:SS, from 00:00:00 to 23:59:59.']);
    }
    if (days.length === 0) problems.push(['days', 'No day of the week is ticked.']);
    if (event.file === '') problems.push(['file', 'No audio file is chosen.']);
    if (!Number.isInteger(event.volume_db) || event.volume_db < -60 || event.volume_db > 0) {
      problems.push(['volume_db', 'The volume is a whole number of dB from −60 to 0.']);
    }
    for (const field of ['start_ms', 'stop_ms', 'fade_in_ms', 'fade_out_ms']) {
      if (!Number.isInteger(event[field]) || event[field] < 0 || event[field] > MAX_MS) {
        problems.push([field, 'A whole number of milliseconds, 0 or more.']);
      }
    }
    const numbersOk = !problems.some(([f]) => f.endsWith('_ms'));
    if (numbersOk && event.stop_ms > 0) {
      if (event.start_ms >= event.stop_ms) {
        problems.push(['stop_ms', 'The start position is at or past the stop position.']);
      } else if (event.fade_in_ms + event.fade_out_ms > event.stop_ms - event.start_ms) {
        problems.push(['fade_out_ms', 'The fades are longer than the part of the file that plays.']);
      }
    }
    return {event, problems};
  }

  async function saveEditor(submit) {
    submit.preventDefault();
    clearEditorErrors();
    const {event, problems} = readEditor();
    if (problems.length > 0) {
      const inputs = problems.map(([field, message]) => editorError(field, message));
      inputs.find(Boolean)?.focus();
      return;
    }
    const save = $('editor-save');
    save.disabled = true;
    try {
      if (state.editingId === null) {
        await api('POST', '/api/events', event);
      } else {
        await api('PUT', '/api/events/' + encodeURIComponent(state.editingId), event);
      }
      closeEditor();
      await loadEvents();
      await loadStatus();
    } catch (e) {
      if (e.status === 401) return;
      editorError(e.field, e.message)?.focus();
      if (e.status === 404) loadEvents().catch(() => {});
    } finally {
      save.disabled = false;
    }
  }

  async function deleteEvent(event) {
    if (!window.confirm('Delete the event "' + eventName(event) + '" at ' + (timeText(wallClock(event.time)) || event.time) + '?')) return;
    setError($('command-error'), '');
    try {
      await api('DELETE', '/api/events/' + encodeURIComponent(event.id));
      if (state.editingId === event.id) closeEditor();
      await loadEvents();
      await loadStatus();
    } catch (e) {
      if (e.status === 401) return;
      setError($('command-error'), e.message);
      if (e.status === 404) loadEvents().catch(() => {});
    }
  }

  // ---- history ----

  function historyLine(item) {
    if (typeof item === 'string') {
      try {
        return JSON.parse(item);
      } catch (e) {
        return {event: item, result: ''};
      }
    }
    return item && typeof item === 'object' ? item : null;
  }

  function isFailure(line) {
    return line.result === 'failed' || line.result === 'skipped' || line.result === 'dropped' ||
      line.result === 'missed';
  }

  function lateText(ms) {
    if (typeof ms !== 'number') return '';
    return Math.abs(ms) < 1000 ? ms + ' ms' : (ms / 1000).toFixed(1) + ' s';
  }

  // The log's lines with the missed firings placed among them by when they were due.
  function historyRows() {
    const when = (line) => Date.parse(line.due || line.heard || '') || 0;
    const rows = state.history.slice();
    for (const missed of state.missed) {
      let at = 0;
      while (at < rows.length && when(rows[at]) >= when(missed)) at++;
      rows.splice(at, 0, missed);
    }
    return rows;
  }

  function renderHistory() {
    const body = $('history').querySelector('tbody');
    body.replaceChildren();
    const rows = historyRows();
    for (const line of rows) {
      const tr = el('tr', null, isFailure(line) ? 'fail' : line.result === 'late' ? 'late' : '');
      const heard = wallClock(line.heard);
      const due = wallClock(line.due);
      const late = line.result === 'late' || (typeof line.late_ms === 'number' && line.late_ms !== 0 && heard)
        ? ' (' + lateText(line.late_ms) + ')' : '';
      tr.append(withIso(el('td', whenText(due || heard), 'when'), due ? line.due : line.heard),
        withIso(el('td', heard ? timeText(heard) + late : '', 'when opt'), line.heard),
        el('td', line.event || (line.result === 'output' || line.result === 'clock' ? '' : '(no name)')),
        el('td', line.result || '', 'result'), el('td', line.reason || ''), el('td', line.device || '', 'opt'));
      body.append(tr);
    }
    show($('history-none'), rows.length === 0);
  }

  async function loadHistory() {
    const failures = $('failures-only').checked ? '&failures=1' : '';
    const [data, missed] = await Promise.all([
      api('GET', '/api/history?limit=' + HISTORY_LIMIT + failures), api('GET', '/api/missed')]);
    state.history = listOf(data, 'lines').map(historyLine).filter(Boolean);
    state.missed = listOf(missed).filter((line) => line && typeof line === 'object');
    renderHistory();
  }

  function addHistoryLine(item) {
    const line = historyLine(item);
    if (!line) return;
    if ($('failures-only').checked && !isFailure(line)) return;
    // A line written while the history was being read comes both ways.
    const text = JSON.stringify(line);
    if (state.history.slice(0, 20).some((known) => JSON.stringify(known) === text)) return;
    state.history.unshift(line);
    state.history.length = Math.min(state.history.length, HISTORY_LIMIT);
    renderHistory();
  }

  // ---- holidays and days ----

  let holidayCount = 0;

  function holidayRow(holiday) {
    const n = ++holidayCount;
    const li = el('li', null, 'holiday');
    const field = (label, type, value, key) => {
      const wrap = el('div', null, 'field');
      const input = el('input');
      input.type = type;
      input.id = 'holiday-' + n + '-' + key;
      input.dataset.key = key;
      input.value = value || '';
      const tag = el('label', label);
      tag.htmlFor = input.id;
      wrap.append(tag, input);
      return wrap;
    };
    li.append(field('First day', 'date', holiday.first, 'first'), field('Last day', 'date', holiday.last, 'last'),
      field('Name', 'text', holiday.name, 'name'));
    li.append(button('Remove', 'Remove holiday ' + (holiday.name || n), () => {
      li.remove();
      show($('holidays-none'), $('holidays').children.length === 0);
      $('holiday-add').focus();
    }, 'small quiet'));
    return li;
  }

  function renderHolidays(holidays) {
    const list = $('holidays');
    list.replaceChildren(...holidays.map(holidayRow));
    show($('holidays-none'), holidays.length === 0);
  }

  async function loadHolidays() {
    renderHolidays(listOf(await api('GET', '/api/holidays')));
  }

  async function saveHolidays(submit) {
    submit.preventDefault();
    const form = $('holidays-form');
    const slot = form.querySelector('[data-error="holidays"]');
    setError(slot, '');
    $('holidays-saved').textContent = '';
    const holidays = [];
    for (const li of $('holidays').children) {
      const value = (key) => li.querySelector('[data-key="' + key + '"]').value.trim();
      const holiday = {first: value('first'), last: value('last') || value('first'), name: value('name')};
      if (!holiday.first) {
        setError(slot, 'Each holiday needs its first day.');
        li.querySelector('[data-key="first"]').focus();
        return;
      }
      if (holiday.last < holiday.first) {
        setError(slot, 'A holiday cannot end before it begins.');
        li.querySelector('[data-key="last"]').focus();
        return;
      }
      holidays.push(holiday);
    }
    try {
      await api('PUT', '/api/holidays', holidays);
      await loadHolidays();
      $('holidays-saved').textContent = 'Holidays saved.';
    } catch (e) {
      if (e.status !== 401) setError(slot, e.field ? e.message + ' (' + e.field + ')' : e.message);
    }
  }

  // The firings one by one; when there are none, the program's own words for why.
  function renderDay(data) {
    const answer = $('day-answer');
    answer.replaceChildren();
    const day = data && typeof data === 'object' ? data : {};
    if (typeof day.date === 'string') answer.append(withIso(el('h3', dayText(wallClock(day.date)) || day.date), day.date));
    if (day.holiday) answer.append(el('p', 'Holiday: ' + day.holiday + '. Only events marked to play on holidays play.', 'note'));
    if (typeof day.day_type === 'string' && day.day_type !== 'Normal') {
      answer.append(el('p', 'Day type: ' + day.day_type + '. Only events marked for it play.', 'note'));
    }
    const firings = listOf(day.firings);
    if (firings.length > 0) {
      const list = el('ul', null, 'plain day');
      for (const firing of firings) {
        const li = el('li');
        const time = withIso(el('span', timeText(wallClock(firing.time)) || firing.time, 'when'), firing.time);
        li.append(time, el('span', eventName(firing.event), 'name'));
        const file = el('span', fileName(firing.file), 'reason');
        file.title = firing.file || '';
        li.append(file);
        if (firing.note) li.append(el('span', firing.note, 'badge warn'));
        list.append(li);
      }
      answer.append(list);
      return;
    }
    const lines = listOf(day.lines).filter((line) => typeof line === 'string');
    for (const line of lines.length ? lines : ['Nothing plays that day.']) answer.append(el('p', line, 'empty'));
  }

  async function askDay(submit) {
    submit.preventDefault();
    setError($('day-error'), '');
    const date = $('day-date').value;
    if (!/^\d{4}-\d\d-\d\d$/.test(date)) {
      setError($('day-error'), 'Choose a date.');
      $('day-date').focus();
      return;
    }
    try {
      renderDay(await api('GET', '/api/day/' + date));
      state.dayShown = date;
    } catch (e) {
      if (e.status !== 401) setError($('day-error'), e.message);
    }
  }

  // ---- outputs ----

  async function loadOutputs() {
    const data = await api('GET', '/api/outputs');
    const outputs = listOf(data, 'outputs');
    const list = $('outputs');
    list.replaceChildren();
    for (const output of outputs) {
      const li = el('li', null, output.chosen ? 'chosen' : '');
      li.append(el('span', output.name || (output.id === '' ? 'Default output' : output.id), 'name'));
      if (output.chosen) li.append(el('span', 'chosen', 'badge ok'));
      if (output.present === false) li.append(el('span', 'not present', 'badge bad'));
      list.append(li);
    }
    if (outputs.length === 0) list.append(el('li', 'No output is listed.', 'empty'));
    const why = data && typeof data.why === 'string' ? data.why : '';
    $('outputs-note').textContent = data && data.fallback ? why || 'The default output plays instead.' : why;
  }

  // ---- buildings (a site's leader only) ----

  async function loadBuildings() {
    let data;
    try {
      data = await api('GET', '/api/buildings');
    } catch (e) {
      if (e.status === 404) show($('buildings-panel'), false);
      throw e;
    }
    const rows = $('buildings').tBodies[0];
    rows.replaceChildren();
    for (const b of Array.isArray(data) ? data : []) {
      const tr = el('tr');
      tr.append(el('td', b.name));
      const stateCell = el('td');
      stateCell.append(el('span', b.state, 'badge ' + (b.state === 'ok' ? 'ok' : b.state === 'warning' ? 'warn' : 'bad')));
      if (Array.isArray(b.marks) && b.marks.length) stateCell.append(el('span', b.marks.join(', '), 'reason'));
      tr.append(stateCell);
      tr.append(withIso(el('td', whenText(wallClock(b.last_seen)) || '—'), b.last_seen));
      const clock = b.clock_synchronized ? 'synchronised' : 'not synchronised';
      tr.append(el('td', typeof b.clock_error_ms === 'number' ? clock + ', ±' + b.clock_error_ms + ' ms' : clock, 'opt'));
      tr.append(el('td', b.paused ? 'paused' : 'running'));
      tr.append(el('td', b.output || 'Default output', 'opt'));
      tr.append(el('td', b.failures_today));
      tr.append(el('td', String(b.timetable_version || '').slice(0, 12), 'opt'));
      rows.append(tr);
    }
    show($('buildings-panel'), true);
  }

  // ---- keeping current ----

  function quietly(promise) {
    return promise.catch((e) => {
      if (e.status === 0) connectionLost();
    });
  }

  function refreshAll() {
    return Promise.all([loadStatus(), loadEvents(), loadHistory(), loadHolidays(), loadOutputs(), loadBuildings()].map(quietly));
  }

  // Many changes come in bursts (an import, a fade): one read of the state answers them all.
  function refreshSoon() {
    if (state.refreshTimer) return;
    state.refreshTimer = setTimeout(() => {
      state.refreshTimer = null;
      quietly(loadStatus());
    }, 150);
  }

  function eventsSoon() {
    if (state.eventsTimer) return;
    state.eventsTimer = setTimeout(() => {
      state.eventsTimer = null;
      quietly(loadEvents());
    }, 150);
  }

  function handleLive(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch (e) {
      return;
    }
    if (!message || typeof message !== 'object') return;
    const type = message.type;
    if (type === 'status' && message.status && typeof message.status === 'object') {
      const before = state.output;
      renderStatus(message.status);
      // A change of output also changes which one the list marks.
      if (before !== state.output) quietly(loadOutputs());
    } else if (type === 'log') {
      addHistoryLine(message.line);
    } else if (type === 'events') {
      eventsSoon();
    } else if (type === 'holidays') {
      // A list being edited here is not thrown away under the user's hands.
      if (!$('holidays-form').contains(document.activeElement)) quietly(loadHolidays());
    } else if (type === 'day_types') {
      // The day shown may be of another kind now.
      if (state.dayShown) quietly(api('GET', '/api/day/' + state.dayShown).then(renderDay));
      eventsSoon();
    } else {
      refreshSoon();
    }
  }

  function stopLive() {
    clearTimeout(state.retryTimer);
    clearInterval(state.pollTimer);
    state.retryTimer = state.pollTimer = null;
    if (state.live) {
      const socket = state.live;
      state.live = null;
      socket.onclose = null;
      socket.close();
    }
  }

  function connectionLost() {
    if (!state.loggedIn) return;
    if (state.live) {
      const socket = state.live;
      state.live = null;
      socket.onclose = null;
      socket.close();
    }
    setConnection(false);
    if (!state.retryTimer) {
      const wait = state.retryMs * (0.75 + Math.random() * 0.5);
      state.retryMs = Math.min(state.retryMs * 2, RETRY_MAX_MS);
      state.retryTimer = setTimeout(() => {
        state.retryTimer = null;
        reconnect();
      }, wait);
    }
  }

  // Asks over plain HTTP first: a program that came back may have forgotten the session, and
  // only a request tells 401 apart from a server that is not there.
  async function reconnect() {
    if (!state.loggedIn) return;
    try {
      await loadStatus();
    } catch (e) {
      if (e.status === 0) connectionLost();
      else if (e.status !== 401) connectionLost();
      return;
    }
    openLive();
  }

  function openLive() {
    if (state.live) return;
    const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
    let socket;
    try {
      socket = new WebSocket(scheme + location.host + '/api/live');
    } catch (e) {
      connectionLost();
      return;
    }
    state.live = socket;
    socket.onopen = () => {
      state.retryMs = RETRY_FIRST_MS;
      const wasLost = state.lost;
      setConnection(true);
      if (wasLost) refreshAll();
    };
    socket.onmessage = (message) => handleLive(message.data);
    socket.onclose = () => {
      if (state.live === socket) state.live = null;
      connectionLost();
    };
    clearInterval(state.pollTimer);
    // The channel only speaks when something changes; a read now and then finds a connection
    // that died without a word, and keeps the clock's offset fresh.
    state.pollTimer = setInterval(() => {
      quietly(loadStatus());
      if (!$('buildings-panel').hidden) quietly(loadBuildings());
    }, POLL_MS);
  }

  async function start() {
    showApp();
    setConnection(true);
    await refreshAll();
    openLive();
  }

  // ---- wiring ----

  async function login(submit) {
    submit.preventDefault();
    const password = $('login-password');
    setError($('login-error'), '');
    const send = $('login-submit');
    send.disabled = true;
    try {
      await api('POST', '/api/login', {password: password.value});
      password.value = '';
      await start();
    } catch (e) {
      if (e.status === 401) {
        setError($('login-error'), 'Wrong password.');
      } else if (e.status === 429) {
        const wait = Number(e.retryAfter);
        setError($('login-error'), 'Too many wrong passwords: try again in ' +
          (Number.isFinite(wait) && wait > 0 ? wait + ' s.' : 'a minute.'));
      } else {
        setError($('login-error'), e.message);
      }
      password.select();
      password.focus();
    } finally {
      send.disabled = false;
    }
  }

  async function logout() {
    try {
      await api('POST', '/api/logout');
    } catch (e) {
      // Whatever the answer, the page forgets the session.
    }
    showLogin();
  }

  async function boot() {
    try {
      await loadStatus();
    } catch (e) {
      if (e.status === 401) return;  // the login is shown
      show($('app-view'), false);
      show($('login-view'), false);
      setConnection(false);
      setTimeout(boot, state.retryMs);
      state.retryMs = Math.min(state.retryMs * 2, RETRY_MAX_MS);
      return;
    }
    await start();
  }

  document.addEventListener('DOMContentLoaded', () => {
    $('login-form').addEventListener('submit', login);
    $('logout').addEventListener('click', logout);
    $('run').addEventListener('click', () => command('/api/run'));
    $('pause').addEventListener('click', () => command('/api/pause'));
    $('stop-all').addEventListener('click', () => command('/api/stop-all'));
    $('event-add').addEventListener('click', () => openEditor(null));
    $('editor').addEventListener('submit', saveEditor);
    $('editor-cancel').addEventListener('click', closeEditor);
    $('editor').addEventListener('keydown', (key) => {
      if (key.key === 'Escape') closeEditor();
    });
    $('failures-only').addEventListener('change', () => quietly(loadHistory()));
    $('holiday-add').addEventListener('click', () => {
      const row = holidayRow({});
      $('holidays').append(row);
      show($('holidays-none'), false);
      row.querySelector('input').focus();
    });
    $('holidays-form').addEventListener('submit', saveHolidays);
    $('day-form').addEventListener('submit', askDay);
    setInterval(tickClock, 250);
    boot();
  });
})();
