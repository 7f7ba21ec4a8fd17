'use strict';
// The remote's page: everything it shows comes from the JSON API, and every
// text from the catalogue is put in with textContent, never as markup.
(() => {
  const $ = (id) => document.getElementById(id);
  const params = new URLSearchParams(location.search);
  if (params.get('key')) localStorage.setItem('tunedeck-key', params.get('key'));
  const key = params.get('key') || localStorage.getItem('tunedeck-key') || '';
  let singer = localStorage.getItem('tunedeck-singer') || '';
  let starred = new Set();   // "machine|number" of the singer's favourites
  let mySends = [];          // ids sent from this page, newest last
  let pending = null;        // the song waiting for the confirmation
  let denied = false;

  const stateWords = { queued: '待機中', sending: '送信中', sent: '送信しました' };
  const words = (e) => stateWords[e.state] || e.outcome || e.state;

  async function api(path, options = {}) {
    const headers = Object.assign({ 'X-Tunedeck-Key': key }, options.body ? { 'Content-Type': 'application/json' } : {});
    const res = await fetch('/api/' + path, Object.assign({}, options, { headers }));
    if (res.status === 403) {
      denied = true;
      $('main').hidden = true;
      $('denied').hidden = false;
      throw new Error('denied');
    }
    const body = await res.json().catch(() => ({}));
    if (!res.ok) throw new Error(body.error || String(res.status));
    return body;
  }

  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  // One row: the song (tap to send) and its star.
  function songRow(song, extra) {
    const li = el('li');
    const body = el('div', 'song');
    body.append(el('div', 'title', song.title), el('div', 'sub', song.artist),
      el('div', 'sub', song.machine + '  ' + song.number));
    if (extra) body.append(extra);
    body.addEventListener('click', () => askToSend(song));
    const star = el('button', 'star', starred.has(song.machine + '|' + song.number) ? '★' : '☆');
    star.type = 'button';
    star.setAttribute('aria-label', 'お気に入り');
    star.addEventListener('click', () => toggleStar(song, star));
    li.append(body, star);
    return li;
  }

  // ---- search ----
  let searchTimer = 0;
  let searchRound = 0;
  function searchSoon() {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(search, 250);
  }
  async function search() {
    const query = new URLSearchParams();
    const q = $('q').value.trim();
    if (q) query.set('q', q);
    for (const input of $('details').elements) if (input.value.trim()) query.set(input.name, input.value.trim());
    const round = ++searchRound;
    if ([...query.keys()].length === 0) {
      $('results').replaceChildren();
      $('count').textContent = '';
      return;
    }
    try {
      const found = await api('search?' + query.toString());
      if (round !== searchRound) return;
      $('results').replaceChildren(...found.rows.map((r) => songRow(r)));
      // No rows and not complete: more than the finder lists at once.
      if (found.rows.length > 0)
        $('count').textContent = found.rows.length + '件' + (found.complete ? '' : '以上（条件を足して絞ってください）');
      else
        $('count').textContent = found.complete ? '見つかりません' : '多すぎて出せません（条件を足して絞ってください）';
    } catch (e) {
      if (round === searchRound && !denied) $('count').textContent = '検索できませんでした：' + e.message;
    }
  }

  // ---- sending ----
  function askToSend(song) {
    pending = song;
    $('confirm-song').textContent = song.title + (song.artist ? ' / ' + song.artist : '');
    $('confirm-where').textContent = song.machine + ' の ' + song.number + ' を送信しますか？';
    $('confirm').showModal();
  }
  async function send() {
    const song = pending;
    $('confirm').close();
    if (!song) return;
    try {
      const sent = await api('send', { method: 'POST', body: JSON.stringify({ machine: song.machine, number: song.number, singer }) });
      mySends.push(sent.id);
      showStatus(song.title + '：' + stateWords.queued);
      refreshHistory();
    } catch (e) {
      if (!denied) showStatus('送信できませんでした：' + e.message);
    }
  }
  function showStatus(text) {
    $('status').hidden = false;
    $('status').textContent = text;
  }

  // ---- history, looked at again every 700 ms ----
  async function refreshHistory() {
    if (denied) return;
    let entries;
    try { entries = await api('history?limit=100'); } catch (e) { return; }
    const list = entries.map((e) => {
      const state = el('div', 'sub state-' + e.state, e.time + '  ' + words(e) + (e.singer ? '  ' + e.singer : ''));
      return songRow(e, state);
    });
    $('history').replaceChildren(...list);
    const mine = mySends.length ? entries.find((e) => e.id === mySends[mySends.length - 1]) : null;
    if (mine) showStatus((mine.title || mine.number) + '：' + words(mine));
  }

  // ---- favourites ----
  async function loadFavourites() {
    $('singer-name').textContent = singer || '（未設定）';
    if (!singer) {
      starred = new Set();
      $('favourites').replaceChildren();
      return;
    }
    const list = await api('favourites?singer=' + encodeURIComponent(singer));
    showFavourites(list);
  }
  function showFavourites(list) {
    starred = new Set(list.map((f) => f.machine + '|' + f.number));
    $('favourites').replaceChildren(...list.map((f) => songRow(f)));
    if (list.length === 0) $('favourites').append(el('li', 'notice', 'まだありません。☆を押すと加わります。'));
  }
  function askSinger() {
    return new Promise((resolve) => {
      $('singer-input').value = singer;
      const done = (ok) => {
        $('ask-singer').close();
        $('singer-yes').onclick = $('singer-no').onclick = null;
        const name = $('singer-input').value.trim();
        if (ok && name) {
          singer = name;
          localStorage.setItem('tunedeck-singer', singer);
        }
        resolve(ok && name !== '');
      };
      $('singer-yes').onclick = () => done(true);
      $('singer-no').onclick = () => done(false);
      $('ask-singer').showModal();
    });
  }
  async function toggleStar(song, star) {
    if (!singer && !(await askSinger())) return;
    const on = starred.has(song.machine + '|' + song.number);
    try {
      const list = await api('favourites', { method: on ? 'DELETE' : 'PUT',
        body: JSON.stringify({ singer, machine: song.machine, number: song.number }) });
      showFavourites(list);
      star.textContent = on ? '☆' : '★';
    } catch (e) {
      if (!denied) showStatus('お気に入りを変えられませんでした：' + e.message);
    }
  }

  // ---- tabs ----
  function show(view) {
    for (const name of ['search', 'history', 'favourites']) {
      $(name + '-view').hidden = name !== view;
      $('tab-' + name).classList.toggle('chosen', name === view);
    }
    if (view === 'favourites') loadFavourites().catch(() => {});
  }

  $('tab-search').addEventListener('click', () => show('search'));
  $('tab-history').addEventListener('click', () => show('history'));
  $('tab-favourites').addEventListener('click', () => show('favourites'));
  $('q').addEventListener('input', searchSoon);
  $('details').addEventListener('input', searchSoon);
  $('details').addEventListener('submit', (e) => e.preventDefault());
  $('more').addEventListener('click', () => { $('details').hidden = !$('details').hidden; });
  $('confirm-yes').addEventListener('click', send);
  $('confirm-no').addEventListener('click', () => { pending = null; $('confirm').close(); });
  $('change-singer').addEventListener('click', async () => { if (await askSinger()) loadFavourites().catch(() => {}); });

  api('machines').then(() => {
    $('main').hidden = false;
    loadFavourites().catch(() => {});
    refreshHistory();
    setInterval(refreshHistory, 700);
  }).catch(() => {});
})();
