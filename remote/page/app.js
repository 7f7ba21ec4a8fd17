'use strict';
// The remote's page: everything it shows comes from the JSON API, and every
// text from the catalogue is put in with textContent, never as markup. The
// server tells the page what changed on one streamed request (/api/events);
// the page then reads that again, and never polls.
(() => {
  const $ = (id) => document.getElementById(id);
  const owner = location.pathname.replace(/\/+$/, '') === '/owner';
  const params = new URLSearchParams(location.search);
  // The owner's key is kept apart, so that opening /owner never turns a
  // guest's page into one that holds the owner's key.
  const keyName = owner ? 'tunedeck-owner-key' : 'tunedeck-key';
  if (params.get('key')) localStorage.setItem(keyName, params.get('key'));
  const key = params.get('key') || localStorage.getItem(keyName) || '';
  // A random id a phone keeps, so that the server can give phones turns.
  let phone = localStorage.getItem('tunedeck-phone') || '';
  if (!/^[A-Za-z0-9_-]{8,64}$/.test(phone)) {
    const bytes = crypto.getRandomValues(new Uint8Array(16));
    phone = Array.from(bytes, (b) => 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_'[b & 63]).join('');
    localStorage.setItem('tunedeck-phone', phone);
  }

  const pageState = {
    machines: [],          // the room's systems, [{name, letter}], its first first
    singer: localStorage.getItem('tunedeck-singer') || '', // whose favourites the page shows
    starred: new Map(),    // "machine|number" of the singer's favourites -> the favourite
    mySends: [],           // ids of sends made from this page, newest last
    reported: new Map(),   // id of a send of this page -> the state last told in the status bar
    online: true,          // whether the server answers
    denied: false,         // the key was refused: the page shows nothing else
    view: owner ? 'owner' : 'search', // the view shown
  };

  // ---- words: every message the page shows, from the API's codes ----
  const stateWords = {
    queued: '順番待ち', sending: '送信中…', sent: '送信しました',
    failed: '送信できませんでした', not_sent: '送信されませんでした', cancelled: '取り消されました',
  };
  const outcomeWords = {
    no_transmitter: '送信できませんでした：赤外線の送信機が見つかりません',
    not_supported: '送信できませんでした：この送信機はこの機種に対応していません',
    no_sender: '送信できませんでした：送信の仕組みが用意されていません。お店の人に伝えてください',
    failed: '送信できませんでした：送信機でエラーが起きました',
    not_sent: '送信されませんでした：サーバーが止まりました。もう一度送ってください',
    cancelled: '取り消されました：お店の人が送信を取り消しました',
  };
  function sendWords(entry) {
    if (entry.outcome_code && outcomeWords[entry.outcome_code]) return outcomeWords[entry.outcome_code];
    if (entry.state === 'failed') return outcomeWords.failed;
    return stateWords[entry.state] || stateWords.failed;
  }
  const errorWords = {
    bad_request: 'リクエストが正しくありません',
    bad_number: '曲番号が正しくありません（数字を入れてください）',
    unknown_machine: 'この部屋にない機種です',
    unknown_song: 'その機種のその番号の曲はカタログにありません',
    forbidden: 'アクセスキーが違います',
    owner_only: 'お店の人（オーナー）のキーが必要です',
    not_your_singer: 'この歌う人のお気に入りは別の端末で作られたため、ここからは変えられません',
    not_found: '見つかりません（もう待っていないか、消えています）',
    favourites_full: 'お気に入りがいっぱいです（1人500曲まで）。どれかを外してから加えてください',
    singers_full: '歌う人の数がいっぱいです（1000人まで）。お店の人に伝えてください',
    too_large: '送る内容が大きすぎます',
    uri_too_long: '検索の条件が長すぎます。短くしてください',
    queue_full: '送信待ちがいっぱいです（部屋全体で50曲）。しばらくしてからもう一度送ってください',
    headers_too_large: 'リクエストが大きすぎます',
    too_many_connections: 'サーバーが混み合っています。少し待ってからもう一度どうぞ',
  };
  const offlineWords = 'サーバーに接続できません';
  function problemWords(problem) {
    if (problem.code === 'phone_queue_full') {
      const n = Number.isInteger(problem.waiting) ? problem.waiting : 3;
      return `この端末の曲がすでに${n}曲待っています。送信が済んでから次を送ってください`;
    }
    if (problem.code === 'offline') return offlineWords;
    return errorWords[problem.code] || `サーバーでエラーが起きました（${problem.status}）`;
  }

  // A failed call: its API code, the status and the body's other fields.
  class Problem extends Error {
    constructor(code, status, body) {
      super(code);
      this.code = code;
      this.status = status;
      this.waiting = body && body.waiting;
    }
  }

  function headers(extra) {
    return Object.assign({ 'X-Tunedeck-Key': key, 'X-Tunedeck-Phone': phone }, extra);
  }

  async function api(path, options = {}) {
    let res;
    try {
      res = await fetch('/api/' + path, Object.assign({}, options,
        { headers: headers(options.body ? { 'Content-Type': 'application/json' } : {}), cache: 'no-store' }));
    } catch (e) {
      lostServer();
      throw new Problem('offline', 0);
    }
    const body = res.status === 204 ? {} : await res.json().catch(() => ({}));
    if (res.status === 403 && (body.code === 'forbidden' || !body.code)) refused('forbidden');
    if (res.status === 403 && body.code === 'owner_only' && owner) refused('owner_only');
    if (!res.ok) throw new Problem(body.code || '', res.status, body);
    // An answer while the page thinks the server away: listen again now.
    if (!pageState.online && !streaming) {
      clearTimeout(connectTimer);
      connectTimer = 0;
      connectSoon(0);
    }
    return body;
  }

  function refused(code) {
    pageState.denied = true;
    $('main').hidden = true;
    $('tabs').hidden = true;
    $('denied').textContent = code === 'owner_only'
      ? 'このキーはお店の人（オーナー）用ではありません。オーナーのキーのアドレスから開いてください。'
      : 'アクセスキーが違います。部屋で表示されたアドレスかQRコードから開いてください。';
    $('denied').hidden = false;
    throw new Problem(code, 403);
  }

  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function button(cls, text, onClick) {
    const b = el('button', cls, text);
    b.type = 'button';
    b.addEventListener('click', onClick);
    if (cls.includes('needs-server')) b.disabled = !pageState.online;
    return b;
  }

  // ---- the status bar: a few seconds, then gone; the list ends above it ----
  let statusTimer = 0;
  function showStatus(text) {
    const bar = $('status');
    const atEnd = window.innerHeight + window.scrollY >= document.documentElement.scrollHeight - 2;
    bar.textContent = text;
    bar.hidden = false;
    document.body.style.setProperty('--status-height', bar.offsetHeight + 'px');
    document.body.classList.add('with-status');
    // A page scrolled to its end stays there, so the last row is not hidden.
    if (atEnd) window.scrollTo(0, document.documentElement.scrollHeight);
    clearTimeout(statusTimer);
    statusTimer = setTimeout(hideStatus, 4000);
  }
  function hideStatus() {
    $('status').hidden = true;
    document.body.classList.remove('with-status');
  }

  // ---- the connection: a notice at the top while the server is away ----
  function lostServer() {
    if (!pageState.online) return;
    pageState.online = false;
    // A call failed while the stream looks open: it may be dead too; a new
    // one tells, and its greeting takes the notice away.
    if (streamAbort) streamAbort.abort();
    $('offline').hidden = false;
    document.body.classList.add('offline');
    for (const b of document.querySelectorAll('.needs-server')) b.disabled = true;
    connectSoon(0);
  }
  function foundServer() {
    if (pageState.online) return;
    pageState.online = true;
    $('offline').hidden = true;
    document.body.classList.remove('offline');
    for (const b of document.querySelectorAll('.needs-server')) b.disabled = false;
    showStatus('サーバーにつながりました');
    if (pageState.machines.length === 0) start();
    else readAgain(['sends', 'history', 'favourites', 'catalogue']);
  }

  // ---- a row: the song, a button a system that has it, its star ----
  function songRow(song, numbers, extra) {
    const li = el('li');
    const body = el('div', 'song');
    body.append(el('div', 'title', song.title || '（曲名なし）'));
    if (song.artist) body.append(el('div', 'sub', song.artist));
    if (song.memo) body.append(el('div', 'sub memo', song.memo));
    if (extra) body.append(extra);
    const systems = el('div', 'systems');
    for (const m of pageState.machines) {
      if (!numbers[m.name]) continue;
      const b = button('system needs-server', m.name + ' ' + numbers[m.name], () => askToSend(song, m.name, numbers[m.name]));
      b.dataset.machine = m.name;
      systems.append(b);
    }
    body.append(systems);
    const star = button('star needs-server', '', () => toggleStar(song, numbers));
    star.setAttribute('aria-label', 'お気に入り：' + (song.title || ''));
    li.append(body, star);
    li.tdNumbers = numbers;
    drawStar(li);
    return li;
  }
  // The systems of a song (by name) whose number is among the favourites.
  const starredOf = (numbers) => Object.keys(numbers).filter((name) => pageState.starred.has(name + '|' + numbers[name]));
  function drawStar(li) {
    const on = starredOf(li.tdNumbers).length > 0;
    const star = li.querySelector('.star');
    star.textContent = on ? '★' : '☆';
    star.setAttribute('aria-pressed', on ? 'true' : 'false');
  }

  // ---- search: the first songs at once, more when scrolled to the end ----
  const pageSize = 50;
  const search = {
    query: '',      // the query of the songs shown, without limit and offset
    songs: [],      // the songs shown
    total: 0,       // how many match (or at least, when more)
    atLeast: false, // whether total is a floor
    round: 0,       // the newest search's number; older answers are dropped
    loading: false, // a page of songs is on its way
    ended: false,   // an answer held fewer songs than asked: there are no more
  };
  let searchTimer = 0;
  function searchSoon() {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => runSearch(0), 150);
  }
  function currentQuery() {
    const query = new URLSearchParams();
    const q = $('q').value.trim();
    if (q) query.set('q', q);
    for (const input of $('details').elements) if (input.value.trim()) query.set(input.name, input.value.trim());
    return query.toString();
  }
  function countWords() {
    if (search.songs.length === 0) return '見つかりません。ことばを短くするか、読み（ひらがな）で探してください。';
    return search.atLeast ? `${search.total.toLocaleString('ja-JP')}件以上` : `${search.total.toLocaleString('ja-JP')}件`;
  }
  // offset 0 starts again (keeping as many songs as were shown, so that a
  // catalogue read again does not throw a guest back to the top).
  async function runSearch(offset, keep = 0) {
    // More of the same songs, even when the box has changed since.
    const query = offset === 0 ? currentQuery() : search.query;
    const round = offset === 0 ? ++search.round : search.round;
    if (!query) {
      search.query = '';
      search.songs = [];
      $('results').replaceChildren();
      $('count').textContent = '曲名・歌手名・読み（ひらがな・ローマ字）を入れてください。';
      $('results-end').textContent = '';
      return;
    }
    const limit = Math.min(500, Math.max(pageSize, keep));
    search.loading = true;
    try {
      const found = await api(`search?${query}&limit=${limit}${offset ? '&offset=' + offset : ''}`);
      if (round !== search.round) return;
      const songs = found.songs;
      if (offset === 0) {
        search.query = query;
        search.songs = [];
        $('results').replaceChildren();
      }
      search.songs.push(...songs);
      search.ended = songs.length < limit;
      search.atLeast = found.total_at_least !== undefined;
      search.total = search.atLeast ? found.total_at_least : found.total;
      $('results').append(...songs.map((s) => songRow(s, s.numbers || {})));
      $('count').textContent = countWords();
      $('results-end').textContent = search.songs.length > 0 && !moreToLoad() ? 'ここまでです' : '';
    } catch (e) {
      if (round === search.round && !pageState.denied) $('count').textContent = '検索できませんでした：' + problemWords(e);
    } finally {
      if (round === search.round) search.loading = false;
    }
    if (round === search.round) loadMoreIfAtEnd();
  }
  function moreToLoad() {
    return search.query !== '' && !search.ended && (search.atLeast || search.songs.length < search.total);
  }
  function loadMoreIfAtEnd() {
    if (pageState.view !== 'search' || search.loading || !moreToLoad() || !pageState.online) return;
    const end = $('results-end').getBoundingClientRect().top;
    if (end <= window.innerHeight + 300) runSearch(search.songs.length);
  }

  // ---- sending ----
  let pending = null; // what the confirmation would send, or what it would do
  function confirmThen(title, what, yesWords, action) {
    pending = action;
    $('confirm-title').textContent = title;
    $('confirm-what').textContent = what;
    $('confirm-yes').textContent = yesWords;
    $('confirm').showModal();
    $('confirm-yes').focus();
  }
  function askToSend(song, machine, number) {
    confirmThen(song.title || number, `${song.artist ? song.artist + '　' : ''}${machine} の ${number} を送信しますか？`, '送信',
      () => send(song, machine, number));
  }
  async function send(song, machine, number) {
    try {
      const sent = await api('send', { method: 'POST', body: JSON.stringify({ machine, number, singer: pageState.singer }) });
      pageState.mySends.push(sent.id);
      pageState.reported.set(sent.id, 'queued');
      showStatus((song.title || number) + '：' + stateWords.queued);
    } catch (e) {
      if (!pageState.denied) showStatus(e.code === 'phone_queue_full' || e.code === 'queue_full' ? problemWords(e) : '送信できませんでした：' + problemWords(e));
    }
  }

  // ---- history ----
  function historyTime(text) {
    // "2027-01-02 01:02:03" or an ISO time: shown as it is, without seconds.
    return String(text || '').replace('T', ' ').replace(/:\d\d(Z|[+-]\d\d:?\d\d)?$/, '');
  }
  async function readHistory() {
    let entries;
    try { entries = await api('history?limit=100'); } catch (e) { return; }
    const list = entries.map((e) => {
      const state = el('div', 'sub state state-' + e.state,
        historyTime(e.time) + '　' + sendWords(e) + (e.singer ? '　' + e.singer : ''));
      const li = songRow(e, { [e.machine]: e.number }, state);
      li.dataset.id = e.id;
      return li;
    });
    if (list.length === 0) list.push(el('li', 'empty', 'まだ送信した曲はありません。検索で曲を選んで機種のボタンを押すと、ここに出ます。'));
    $('history').replaceChildren(...list);
    // The status bar follows this page's newest send until it is done.
    for (const id of pageState.mySends.slice(-3)) {
      const mine = entries.find((e) => e.id === id);
      if (!mine || pageState.reported.get(id) === mine.state) continue;
      pageState.reported.set(id, mine.state);
      showStatus((mine.title || mine.number) + '：' + sendWords(mine));
    }
  }

  // ---- favourites ----
  async function readFavourites() {
    $('singer-name').textContent = pageState.singer || '（まだ決めていません）';
    $('change-singer').textContent = pageState.singer ? '変更' : '歌う人を決める';
    if (!pageState.singer) {
      pageState.starred = new Map();
      $('favourites').replaceChildren(el('li', 'empty',
        'お気に入りは歌う人ごとに保存されます。「歌う人を決める」で名前を入れてから、検索結果の☆を押してください。'));
      return;
    }
    try {
      showFavourites(await api('favourites?singer=' + encodeURIComponent(pageState.singer)));
    } catch (e) { /* the notice or the denial says why */ }
  }
  function showFavourites(list) {
    pageState.starred = new Map(list.map((f) => [f.machine + '|' + f.number, f]));
    const rows = list.map((f) => songRow(f, { [f.machine]: f.number }));
    if (rows.length === 0) rows.push(el('li', 'empty', 'まだありません。検索結果の☆を押すと、ここに加わります。'));
    $('favourites').replaceChildren(...rows);
    // The stars on the other lists follow.
    for (const li of document.querySelectorAll('#results li, #history li')) if (li.tdNumbers) drawStar(li);
  }
  function askSinger() {
    return new Promise((resolve) => {
      $('singer-input').value = pageState.singer;
      const done = (ok) => {
        $('ask-singer').close();
        $('singer-yes').onclick = $('singer-no').onclick = $('ask-singer').oncancel = null;
        const name = $('singer-input').value.trim();
        if (ok && name) {
          pageState.singer = name;
          localStorage.setItem('tunedeck-singer', name);
        }
        resolve(ok && name !== '');
      };
      $('singer-yes').onclick = () => done(true);
      $('singer-no').onclick = () => done(false);
      $('ask-singer').oncancel = () => done(false);
      $('ask-singer').showModal();
    });
  }
  async function toggleStar(song, numbers) {
    if (!pageState.singer && !(await askSinger())) return;
    const mine = starredOf(numbers);
    // A star on: the song on the room's first system that has it.
    const first = pageState.machines.find((m) => numbers[m.name]);
    const changes = mine.length ? mine.map((m) => ['DELETE', m]) : first ? [['PUT', first.name]] : [];
    try {
      let list = null;
      for (const [method, machine] of changes)
        list = await api('favourites', { method,
          body: JSON.stringify({ singer: pageState.singer, machine, number: numbers[machine] }) });
      if (list) showFavourites(list);
    } catch (e) {
      if (!pageState.denied) showStatus('お気に入りを変えられませんでした：' + problemWords(e));
    }
  }

  // ---- the owner's page ----
  function localTime(iso) {
    if (!iso) return '—';
    const t = new Date(iso);
    return Number.isNaN(t.getTime()) ? String(iso) : t.toLocaleString('ja-JP');
  }
  async function readOwnerStatus() {
    let s;
    try { s = await api('owner/status'); } catch (e) { return; }
    const facts = [
      ['曲数', (s.songs || 0).toLocaleString('ja-JP') + '曲'],
      ['カタログを読み込んだ時刻', localTime(s.loaded_at)],
      ['カタログのファイルの更新', localTime(s.file_changed_at)],
      ['今日の送信', (s.sends_today || 0) + '曲'],
      ['開いているページ', (s.pages_open || 0) + '台'],
    ];
    if (s.reload_error) facts.push(['読み直しの失敗', s.reload_error]);
    $('owner-status').replaceChildren(...facts.flatMap(([name, value]) => [el('dt', '', name), el('dd', '', value)]));
    // A server that does not list its waiting sends shows no list, not an empty one.
    $('waiting-part').hidden = !Array.isArray(s.waiting);
    const waiting = (s.waiting || []).map((w) => {
      const li = el('li');
      const body = el('div', 'song');
      body.append(el('div', 'title', w.title || w.number),
        el('div', 'sub', `${w.machine} ${w.number}${w.singer ? '　' + w.singer : ''}`));
      const cancel = button('plain needs-server', '取り消す', () => ownerDo(`queue/${w.id}`, 'DELETE', '送信を取り消しました'));
      cancel.setAttribute('aria-label', '取り消す：' + (w.title || w.number));
      li.append(body, cancel);
      li.dataset.id = w.id;
      return li;
    });
    if (waiting.length === 0) waiting.push(el('li', 'empty', '送信を待っている曲はありません。'));
    $('waiting').replaceChildren(...waiting);
  }
  async function ownerDo(path, method, doneWords) {
    try {
      await api(path, { method });
      showStatus(doneWords);
      readOwnerStatus();
    } catch (e) {
      if (!pageState.denied) showStatus('できませんでした：' + problemWords(e));
    }
  }

  // ---- what changed: read again ----
  function readAgain(changed) {
    if (pageState.denied) return;
    if (owner) {
      readOwnerStatus();
      return;
    }
    if (changed.includes('sends') || changed.includes('history')) readHistory();
    if (changed.includes('favourites')) readFavourites();
    if (changed.includes('catalogue') && search.query) runSearch(0, search.songs.length);
  }

  // ---- the event stream: one request held open, again after a break ----
  let connectTimer = 0;
  let retryDelay = 0;
  let streaming = false;
  let streamAbort = null; // ends the open stream
  function connectSoon(delay) {
    if (streaming || connectTimer) return;
    connectTimer = setTimeout(() => { connectTimer = 0; listen(); }, delay);
  }
  async function listen() {
    if (streaming || pageState.denied) return;
    streaming = true;
    const abort = new AbortController();
    streamAbort = abort;
    const opened = Date.now();
    let quiet = 0;
    // The server writes at least every 20 s: a silent minute is a lost link.
    const stillThere = () => { clearTimeout(quiet); quiet = setTimeout(() => abort.abort(), 60000); };
    let heard = false;
    try {
      stillThere();
      const res = await fetch('/api/events', { headers: headers(), cache: 'no-store', signal: abort.signal });
      if (res.status === 403) {
        const body = await res.json().catch(() => ({}));
        refused(body.code || 'forbidden');
      }
      if (!res.ok || !res.body) throw new Error(String(res.status));
      const reader = res.body.pipeThrough(new TextDecoderStream()).getReader();
      let buffered = '';
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        stillThere();
        buffered += value;
        let newline;
        while ((newline = buffered.indexOf('\n')) >= 0) {
          const line = buffered.slice(0, newline).trim();
          buffered = buffered.slice(newline + 1);
          if (!line) continue;
          let event;
          try { event = JSON.parse(line); } catch (e) { continue; }
          if (event.hello) {
            heard = true;
            retryDelay = 0;
            if (!pageState.online) foundServer();
          } else if (Array.isArray(event.changed)) {
            readAgain(event.changed);
          }
        }
      }
    } catch (e) {
      if (pageState.denied) return;
    } finally {
      clearTimeout(quiet);
      streaming = false;
      streamAbort = null;
    }
    if (pageState.denied) return;
    // A stream that ended after its greeting is opened again at once; one
    // that could not be opened says so and tries again, less and less often.
    if (!heard) {
      lostServer();
      retryDelay = Math.min(retryDelay ? retryDelay * 2 : 500, 4000);
    }
    // A stream that ends soon after it opened waits a second first.
    connectSoon(heard ? (Date.now() - opened < 5000 ? 1000 : 0) : retryDelay);
  }
  // A phone that slept may hold a dead stream: try again when it wakes.
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible' && !pageState.online) {
      clearTimeout(connectTimer);
      connectTimer = 0;
      connectSoon(0);
    }
  });

  // ---- views ----
  function show(view) {
    pageState.view = view;
    for (const name of ['search', 'history', 'favourites']) {
      $(name + '-view').hidden = name !== view;
      $('tab-' + name).setAttribute('aria-pressed', name === view ? 'true' : 'false');
    }
    if (view === 'search') loadMoreIfAtEnd();
  }

  $('tab-search').addEventListener('click', () => show('search'));
  $('tab-history').addEventListener('click', () => show('history'));
  $('tab-favourites').addEventListener('click', () => show('favourites'));
  $('q').addEventListener('input', searchSoon);
  $('details').addEventListener('input', searchSoon);
  $('details').addEventListener('submit', (e) => e.preventDefault());
  $('more').addEventListener('click', () => {
    $('details').hidden = !$('details').hidden;
    $('more').setAttribute('aria-expanded', String(!$('details').hidden));
  });
  window.addEventListener('scroll', loadMoreIfAtEnd, { passive: true });
  window.addEventListener('resize', loadMoreIfAtEnd, { passive: true });
  $('confirm-yes').addEventListener('click', () => {
    const action = pending;
    pending = null;
    $('confirm').close();
    if (action) action();
  });
  $('confirm-no').addEventListener('click', () => { pending = null; $('confirm').close(); });
  $('confirm').addEventListener('cancel', () => { pending = null; });
  $('change-singer').addEventListener('click', async () => { if (await askSinger()) readFavourites(); });

  $('reload').addEventListener('click', () => ownerDo('reload', 'POST', 'カタログを読み直しています'));
  $('clear-all').addEventListener('click', () => confirmThen('履歴をすべて消す', '送信の履歴をすべて消します。元に戻せません。', '消す',
    () => ownerDo('history', 'DELETE', '履歴を消しました')));
  $('clear-before').addEventListener('click', () => {
    const day = $('clear-date').value;
    if (!/^\d{4}-\d\d-\d\d$/.test(day)) { showStatus('日付を選んでください'); $('clear-date').focus(); return; }
    confirmThen('履歴を消す', `${day} より前の履歴を消します。元に戻せません。`, '消す',
      () => ownerDo('history?before=' + day, 'DELETE', `${day} より前の履歴を消しました`));
  });
  $('clear-favourites').addEventListener('click', () => {
    const name = $('owner-singer').value.trim();
    if (!name) { showStatus('歌う人の名前を入れてください'); $('owner-singer').focus(); return; }
    confirmThen('お気に入りを消す', `${name} さんのお気に入りをすべて消します。元に戻せません。`, '消す',
      () => ownerDo('favourites?singer=' + encodeURIComponent(name), 'DELETE', `${name} さんのお気に入りを消しました`));
  });

  if (owner) {
    document.body.classList.add('owner');
    $('tabs').hidden = true;
    $('search-view').hidden = true;
    $('owner-view').hidden = false;
    $('heading').textContent = 'tunedeck お店の人の画面';
    document.title = 'tunedeck お店の人の画面';
  }

  // The first call shows whether the key is right; after it, the stream.
  // (A server away at first: the stream's retries call this again.)
  function start() {
    api('machines').then((machines) => {
      pageState.machines = machines;
      $('main').hidden = false;
      if (owner) readOwnerStatus();
      else { readFavourites(); readHistory(); }
      connectSoon(0);
    }).catch(() => {});
  }
  start();
})();
