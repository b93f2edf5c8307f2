// The wallet page: accounts kept encrypted in this browser, balances checked against signed
// state, transfers, tokens and staking. Every chain rule (amounts, addresses, keys, signing,
// proofs) is asked of the WebAssembly module; this file only moves data and draws.
import init, * as l1 from './pkg/l1_wasm.js';
import { drawQr } from './qr.js';

const API = (window.L1_NODE_URL || '').replace(/\/+$/, '') + '/api';
const VAULT_KEY = 'l1.wallet.v1';
const TOKENS_KEY = 'l1.tokens.v1';
const LOCK_KEY = 'l1.lock-minutes.v1';
// The address of the account in use, so that a reload opens it again.
const LAST_KEY = 'l1.last-account.v1';
// The genesis this wallet trusts and the validator set it followed from there.
const TRUST_KEY = 'l1.trust.v1';
// A proof this many blocks below the tip the wallet knows still earns the mark, said so.
const NEAR_TIP = 3;
const ITERATIONS = 600000;
const GAS_UNITS = 5000n;  // 5,000,000 gas at 1,000 gas a unit: the most one transaction may burn
const POLL_MS = 2000;

const $ = (id) => document.getElementById(id);
const show = (el, on = true) => { (typeof el === 'string' ? $(el) : el).hidden = !on; };
const enc = new TextEncoder();

let genesis = null;    // {name, ticker, chain_id, ...}
let status = null;     // the latest GET /api/status
let feePerByte = 1n;   // smallest units a byte, from the node's fee schedule
let gasUnits = GAS_UNITS;
let vault = null;      // {salt, iterations, iv, data} as stored
let vaultKey = null;   // the AES-GCM key while unlocked
let accounts = [];     // [{name, seed, hybrid, address, handle?, info?}] while unlocked
let current = 0;
let pendingSeed = null;
let lastActivity = Date.now();
let lockMinutes = 5;
let tab = 'home';
let shownHeight = -1;
let trust = null;      // {genesis_hash, light?, tip?}: the trust root and what was verified under it
let followed = null;   // the module's light client summary once it follows the set of trust.genesis_hash

// ---- the node ----

async function api(path, options) {
  let response;
  try {
    response = await fetch(API + path, options);
  } catch {
    throw new Error('Cannot reach the node');
  }
  let body = null;
  try {
    body = await response.json();
  } catch {
    body = null;
  }
  if (!response.ok) throw new Error((body && body.error) || `The node answered ${response.status}`);
  return body;
}

const post = (path, value) =>
  api(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(value) });

// ---- the vault: seeds encrypted under the password (PBKDF2-SHA-256, AES-GCM) ----

const hex = l1.bytesToHex;
const unhex = l1.hexToBytes;
const random = (n) => crypto.getRandomValues(new Uint8Array(n));

async function deriveKey(password, salt, iterations) {
  const base = await crypto.subtle.importKey('raw', enc.encode(password), 'PBKDF2', false, ['deriveKey']);
  return crypto.subtle.deriveKey({ name: 'PBKDF2', hash: 'SHA-256', salt, iterations }, base,
    { name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
}

const plainAccounts = (list) => list.map(({ name, seed, hybrid, address }) => ({ name, seed, hybrid, address }));

// The account list another tab may have saved since: null when there is none this key opens.
async function readStored() {
  let stored;
  try {
    stored = JSON.parse(localStorage.getItem(VAULT_KEY));
  } catch {
    return null;
  }
  if (!stored || !vault || stored.salt !== vault.salt || !stored.data) return null;
  try {
    const plain = new Uint8Array(await crypto.subtle.decrypt({ name: 'AES-GCM', iv: unhex(stored.iv) }, vaultKey,
      unhex(stored.data)));
    const list = JSON.parse(new TextDecoder().decode(plain));
    plain.fill(0);
    return list;
  } catch {
    return null;
  }
}

// Takes the list in memory over to `next`, keeping opened keys and the current account.
function adopt(next) {
  const was = me() ? me().address : null;
  const open = new Map(accounts.map((a) => [a.address, a]));
  accounts = next.map((n) => open.get(n.address) || n);
  for (const [address, a] of open) if (a.handle && !next.some((n) => n.address === address)) l1.closeAccount(a.handle);
  const i = accounts.findIndex((a) => a.address === was);
  current = i >= 0 ? i : Math.min(current, Math.max(accounts.length - 1, 0));
}

// Applies `change` to the stored list as it is now, so that an account another tab added
// since this one read the vault is kept.
async function saveVault(change = (list) => list) {
  const stored = (await readStored()) || plainAccounts(accounts);
  const next = change(stored);
  const plain = enc.encode(JSON.stringify(plainAccounts(next)));
  const iv = random(12);
  const data = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, vaultKey, plain));
  plain.fill(0);
  vault = { ...vault, iv: hex(iv), data: hex(data) };
  localStorage.setItem(VAULT_KEY, JSON.stringify(vault));
  adopt(next);
}

// Another tab saved the vault: take its list over while unlocked.
async function vaultChanged() {
  try {
    vault = JSON.parse(localStorage.getItem(VAULT_KEY)) || vault;
  } catch {
    return;
  }
  if (!vaultKey) return;
  const list = await readStored();
  if (!list) return;
  adopt(list);
  refresh();
}

async function unlock(password) {
  const key = await deriveKey(password, unhex(vault.salt), vault.iterations);
  let plain;
  try {
    plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: unhex(vault.iv) }, key, unhex(vault.data));
  } catch {
    throw new Error('Wrong password');
  }
  const bytes = new Uint8Array(plain);
  accounts = JSON.parse(new TextDecoder().decode(bytes));
  bytes.fill(0);
  vaultKey = key;
  const last = accounts.findIndex((a) => a.address === localStorage.getItem(LAST_KEY));
  current = last >= 0 ? last : Math.min(current, Math.max(accounts.length - 1, 0));
  lastActivity = Date.now();
  startSigner();
}

// The account in use from now on, remembered for the next visit.
function useAccount(i) {
  current = i;
  const a = me();
  if (a && a.address) localStorage.setItem(LAST_KEY, a.address);
}

function lock() {
  stopSigner();
  for (const a of accounts) if (a.handle) l1.closeAccount(a.handle);
  accounts = [];
  vaultKey = null;
  pendingSeed = null;
  pending = null;
  sentPending.clear();
  faucetSays.clear();
  clearPage();
  show('lock-now', false);
  screen('locked');
}

// Nothing of the accounts stays in the page once locked.
function clearPage() {
  clearHome();
  for (const id of ['account-list', 'token-list', 'unbonding', 'confirm-facts', 'node-info', 'blocks', 'validators', 'dash']) {
    $(id).replaceChildren();
    delete $(id).dataset.shown;
  }
  for (const id of ['confirm-words', 'confirm-status', 'confirm-error', 'seed-text', 'send-available', 'token-available']) {
    $(id).textContent = '';
  }
  for (const el of document.querySelectorAll('main input:not([type=checkbox]), main textarea')) {
    if (el.id !== 'create-name' && el.id !== 'import-name') el.value = '';
  }
  resetAddForms();
  show('token-transfer-form', false);
  show('seed-ask', false);
  seedAsked = null;
}

function resetAddForms() {
  $('create-name').value = 'Account';
  $('import-name').value = 'Imported';
  $('import-seed').value = '';
  $('create-hybrid').checked = false;
  $('import-hybrid').checked = false;
}

// The module's handle for an account, deriving its keys on first use.
function keysOf(account) {
  if (!account.handle) {
    const opened = l1.openAccount(unhex(account.seed), account.hybrid);
    account.handle = opened.handle;
    account.address = opened.address;
    account.schemes = opened.schemes;
  }
  return account.handle;
}

async function addAccount(name, seed, hybrid) {
  const account = { name: name.trim() || 'Account', seed: hex(seed), hybrid };
  keysOf(account);
  if (accounts.some((a) => a.address === account.address)) {
    l1.closeAccount(account.handle);
    throw new Error('This account is already in the wallet');
  }
  try {
    await saveVault((list) => {
      if (list.some((a) => a.address === account.address)) throw new Error('This account is already in the wallet');
      return [...list, plainAccounts([account])[0]];
    });
  } catch (e) {
    l1.closeAccount(account.handle);
    throw e;
  }
  accounts[accounts.length - 1] = account;
  useAccount(accounts.length - 1);
}

// ---- the signer: a worker, so that the page keeps drawing while two keys sign ----

let action = null;  // [name, args] of the action set last in the module, for the signer
let signer = null;
let tickets = 0;
const awaited = new Map();  // ticket -> {resolve, reject}

// Sets the action of the next quote here and remembers it for the signer.
function setAction(name, ...args) {
  l1[name](...args);
  action = [name, args];
}

function startSigner() {
  if (signer) return signer;
  try {
    signer = new Worker('signer.js', { type: 'module' });
  } catch {
    return null;
  }
  signer.onmessage = ({ data }) => {
    const w = awaited.get(data.ticket);
    awaited.delete(data.ticket);
    if (w) data.error ? w.reject(new Error(data.error)) : w.resolve(data.signed);
  };
  signer.onerror = (e) => {
    e.preventDefault();
    const why = new Error('The signer stopped: ' + (e.message || 'it could not start'));
    stopSigner(why);
  };
  return signer;
}

// Ends the worker and every key it opened.
function stopSigner(why = new Error('The wallet locked before signing')) {
  if (signer) signer.terminate();
  signer = null;
  for (const w of awaited.values()) w.reject(why);
  awaited.clear();
}

// Signs the action set last: {id, size, bytes}.
function signAction(a, chainId, nonce, maxFee, reveal) {
  const worker = startSigner();
  if (!worker) return l1.sign(keysOf(a), chainId, nonce, maxFee, reveal);
  const ticket = ++tickets;
  return new Promise((resolve, reject) => {
    awaited.set(ticket, { resolve, reject });
    worker.postMessage({ ticket, address: a.address, seed: a.seed, hybrid: a.hybrid, action: action[0], args: action[1],
      chainId: chainId >>> 0, nonce: BigInt(nonce), maxFee: BigInt(maxFee), reveal });
  });
}

// The longest time between two frames from now until the returned function is called.
function watchFrames() {
  let last = performance.now();
  let longest = 0;
  let on = true;
  const tick = (t) => {
    longest = Math.max(longest, t - last);
    last = t;
    if (on) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  return () => {
    on = false;
    return Math.max(longest, performance.now() - last);
  };
}

// ---- screens ----

const SCREENS = ['loading', 'insecure', 'welcome', 'locked', 'add-account', 'seed-show', 'app', 'confirm'];

function screen(name) {
  for (const s of SCREENS) show(s, s === name);
  show('lock-now', vaultKey !== null && name !== 'seed-show');
}

function openTab(name) {
  notice('');
  tab = name;
  for (const b of document.querySelectorAll('nav button')) b.classList.toggle('on', b.dataset.tab === name);
  for (const t of document.querySelectorAll('.tab')) show(t, t.id === 'tab-' + name);
  refresh();
}

// The user's own notices stay until the user acts again; the poll only touches `offline`.
function notice(text) {
  $('notice').textContent = text || '';
  show('notice', !!text);
}

function offline(text) {
  $('offline').textContent = text || '';
  show('offline', !!text);
}

// Amounts for reading: the whole part grouped by thousands ("999,000,000.5").
function group(amount) {
  const [whole, frac] = String(amount).split('.');
  const grouped = whole.replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  return frac === undefined ? grouped : grouped + '.' + frac;
}

// What the module's amount parser cannot tell a person: nothing typed, or a sign.
function checkAmount(text) {
  const t = String(text).trim();
  if (!t) throw new Error('Enter an amount');
  if (t.startsWith('-')) throw new Error('An amount cannot be negative');
  return t;
}

function facts(el, rows) {
  el.replaceChildren();
  for (const [k, v] of rows) {
    const dt = document.createElement('dt');
    const dd = document.createElement('dd');
    dt.textContent = k;
    dd.textContent = v;
    el.append(dt, dd);
  }
}

function item(list, text, ...buttons) {
  const li = document.createElement('li');
  li.textContent = text;
  for (const b of buttons) li.append(' ', b);
  list.append(li);
  return li;
}

function button(label, action, cls) {
  const b = document.createElement('button');
  b.textContent = label;
  if (cls) b.className = cls;
  b.addEventListener('click', action);
  return b;
}

const short = (h) => (h ? h.slice(0, 8) + '…' + h.slice(-6) : '');
const when = (ms) => new Date(ms).toLocaleString();
const ticker = () => (genesis ? genesis.ticker : '');
const me = () => accounts[current];
// One of this wallet's own accounts by its name, any other by its shortened address.
const nameOf = (address) => {
  const own = accounts.find((x) => x.address === address);
  return own ? own.name : short(address);
};

// ---- home ----

let homeFor = null;  // the address the home card shows

// Empties the home card so that no figure of one account is ever shown under another.
function clearHome() {
  homeFor = null;
  for (const id of ['home-name', 'home-schemes', 'home-address', 'home-verified']) $(id).textContent = '';
  for (const id of ['home-balance', 'home-nonce', 'home-keys']) $(id).textContent = '–';
  $('home-verified').className = 'mark';
  const qr = $('home-qr');
  qr.width = 0;
  qr.hidden = true;
  $('history').replaceChildren();
  showFaucet();
}

async function refreshHome() {
  const a = me();
  if (!a) return;
  keysOf(a);
  if (homeFor !== a.address) {
    clearHome();
    drawQr($('home-qr'), a.address);
    show('home-qr');
  }
  homeFor = a.address;
  $('home-name').textContent = a.name;
  $('home-schemes').textContent = a.schemes;
  $('home-address').textContent = a.address;
  show('faucet', !!(status && status.faucet));
  showFaucet();
  try {
    const info = await api('/account/' + a.address);
    if (me() !== a) return;
    a.info = info;
    $('home-balance').textContent = group(info.balance);
    $('home-nonce').textContent = info.nonce;
    $('home-keys').textContent = info.keys;
  } catch (e) {
    if (me() !== a) return;
    $('home-balance').textContent = '–';
    offline(e.message);
    return;
  }
  await verifyHome(a);
  if (me() === a) await refreshHistory(a);
}

// ---- the trust root: the genesis, and the validator set followed from it ----

function loadTrust() {
  try {
    trust = JSON.parse(localStorage.getItem(TRUST_KEY));
  } catch {
    trust = null;
  }
  const configured = (window.L1_GENESIS_HASH || '').trim().toLowerCase();
  // The operator's fingerprint wins over anything learned before.
  if (configured && (!trust || trust.genesis_hash !== configured)) trust = { genesis_hash: configured };
}

function saveTrust() {
  localStorage.setItem(TRUST_KEY, JSON.stringify(trust));
}

function showFingerprint() {
  const el = $('network-fingerprint');
  if (el && trust) el.textContent = `Network fingerprint (genesis): ${trust.genesis_hash}`;
}

// Brings the followed validator set up to what the node knows: every change is checked with
// the set already trusted, starting from the genesis whose hash is the trust root.
async function followSet() {
  if (!followed && trust && trust.light) {
    try {
      followed = l1.lightLoad(trust.genesis_hash, trust.light);
    } catch {
      followed = null;
    }
  }
  for (;;) {
    let answer;
    try {
      answer = await api('/light/changes/' + (followed ? followed.height : 0));
    } catch (e) {
      if (/Unknown API path/.test(e.message)) throw new Error('this node does not show how its validator set changed, so nothing it says can be checked');
      throw e;
    }
    if (!trust) {
      // First contact: this node's genesis becomes the network, shown as its fingerprint.
      trust = { genesis_hash: answer.genesis_hash };
      saveTrust();
      showFingerprint();
    }
    if (answer.genesis_hash !== trust.genesis_hash) {
      throw new Error(`this node serves another network (fingerprint ${short(answer.genesis_hash)}, trusted ${short(trust.genesis_hash)})`);
    }
    if (!followed) followed = l1.lightStart(trust.genesis_hash, answer.genesis);
    for (const c of answer.changes) followed = l1.lightApply(c.change);
    if (!answer.more) break;
  }
  trust.light = l1.lightSave();
  saveTrust();
}

// The balance as a signed state root says it. The module checks the commit with the validator
// set it followed from the genesis (never the set the node names) and the state proof; the
// height must be the tip the wallet knows, or a few blocks below it.
async function verifyHome(a) {
  const mark = $('home-verified');
  try {
    const proof = await api('/proof/' + a.address);
    const t0 = performance.now();
    await followSet();
    const t1 = performance.now();
    const checked = l1.lightCheckProof(a.address, proof);
    window.l1FollowMs = t1 - t0;
    window.l1ProofMs = performance.now() - t1;
    // Only verified heights are kept; the node's status counts for this look only.
    trust.tip = Math.max(trust.tip || 0, checked.height);
    saveTrust();
    const tip = Math.max(status ? status.height : 0, trust.tip);
    if (me() !== a) return;
    $('home-balance').textContent = group(checked.balance);
    $('home-nonce').textContent = checked.nonce;
    $('home-keys').textContent = checked.keys;
    const behind = tip - checked.height;
    if (behind > NEAR_TIP) {
      mark.textContent = `Not current: proven at height ${checked.height}, but the chain is at ${tip} (balance from the node)`;
      mark.className = 'mark bad';
      return;
    }
    const lag = behind > 0 ? `, ${behind} block${behind > 1 ? 's' : ''} below the tip` : '';
    mark.textContent = `✓ verified at height ${checked.height}${lag} (${checked.signers} of ${checked.validators} validators signed)`;
    mark.className = 'mark good';
  } catch (e) {
    if (me() !== a) return;
    if (/^No blocks yet/.test(e.message)) {
      // A new chain: nothing is wrong, there is only nothing signed to check against yet.
      mark.textContent = 'No blocks yet: the balance is checked once the first block is signed';
      mark.className = 'mark';
      return;
    }
    mark.textContent = 'Unverified: ' + e.message + ' (balance from the node)';
    mark.className = 'mark bad';
  }
}

// Transactions this page sent that no block holds yet, by account: {id, summary, at}.
const sentPending = new Map();
// A sent transaction that is neither in a block nor waiting in the node is dropped after this.
const PENDING_MS = 120000;

function notePending(a, id, summary) {
  sentPending.set(a.address, [...(sentPending.get(a.address) || []), { id, summary, at: Date.now() }]);
}

// One line of history: its parts joined by " · ", empty parts left out.
const line = (...parts) => parts.filter(Boolean).join(' · ');

async function refreshHistory(a) {
  const list = $('history');
  try {
    const [txs, pool] = await Promise.all([api(`/address/${a.address}/transactions?limit=20`),
      api('/pending').catch(() => ({ transactions: [] }))]);
    if (me() !== a) return;
    const inBlocks = new Set(txs.map((t) => t.id));
    const waiting = pool.transactions.filter((t) => t.from === a.address || t.to === a.address);
    const waitingIds = new Set(waiting.map((t) => t.id));
    const sent = (sentPending.get(a.address) || [])
      .filter((p) => !inBlocks.has(p.id) && (waitingIds.has(p.id) || Date.now() - p.at < PENDING_MS));
    sentPending.set(a.address, sent);
    const what = (t) => {
      const mine = t.from === a.address;
      const other = mine ? t.to : t.from;
      return [t.kind, t.amount ? `${group(t.amount)} ${ticker()}` : '', other ? `${mine ? 'to' : 'from'} ${nameOf(other)}` : '']
        .filter(Boolean).join(' ');
    };
    list.replaceChildren();
    for (const p of sent) item(list, line('Pending', p.summary, 'sent ' + when(p.at), 'id ' + short(p.id))).classList.add('pending');
    for (const t of waiting) {
      if (sent.some((p) => p.id === t.id)) continue;
      item(list, line('Pending', what(t), 'id ' + short(t.id))).classList.add('pending');
    }
    for (const t of txs) {
      item(list, line(`#${t.height}`, when(t.time_ms), what(t), `fee ${group(t.fee)} ${ticker()}`, 'id ' + short(t.id)) +
        (t.ok ? '' : ' (failed)'));
    }
    if (!list.children.length) item(list, 'No transactions yet.');
  } catch (e) {
    if (me() !== a) return;
    list.replaceChildren();
    item(list, 'History: ' + e.message);
  }
}

// The faucet's last word for each account: {text, error, until?}, "until" counting down.
const faucetSays = new Map();

function showFaucet() {
  const out = $('faucet-result');
  const said = homeFor && faucetSays.get(homeFor);
  if (!said) {
    out.textContent = '';
    return;
  }
  out.className = said.error ? 'small error' : 'small';
  if (said.until) {
    const left = Math.ceil((said.until - Date.now()) / 1000);
    if (left <= 0) {
      faucetSays.delete(homeFor);
      out.textContent = '';
      return;
    }
    out.textContent = `${said.text}Try again in ${left} second${left === 1 ? '' : 's'}.`;
    return;
  }
  out.textContent = said.text;
}

async function faucet() {
  const address = me().address;
  const say = (text, error = false, until = 0) => {
    faucetSays.set(address, { text, error, until });
    showFaucet();
  };
  say('Asking the faucet…');
  try {
    const { id } = await post('/faucet', { address });
    say('Coins on the way…');
    const receipt = await waitReceipt(id);
    say(receipt.ok ? 'Test coins received.' : 'The faucet transfer failed: ' + receipt.message, !receipt.ok);
    refreshHome();
  } catch (e) {
    const wait = /Try again in (\d+) second/.exec(e.message);
    if (wait) say(e.message.slice(0, wait.index), true, Date.now() + Number(wait[1]) * 1000);
    else say(e.message, true);
  }
}

// ---- signing and sending ----

let pending = null;  // {title, words, quote, onDone}

async function nextNonce(a) {
  const info = await api('/account/' + a.address);
  return { nonce: info.next_nonce, reveal: info.next_keys === 0, balance: info.balance };
}

// Shows the confirmation screen for the action already set in the module.
async function review(title, words, extra, onDone, summary = title) {
  const a = me();
  const handle = keysOf(a);
  const { nonce, reveal, balance } = await nextNonce(a);
  const q = l1.quote(handle, reveal, feePerByte, gasUnits);
  // The chain takes the whole fee limit up front: refuse here what it would refuse there.
  if (BigInt(q.total_units) > l1.parseAmount(balance)) {
    throw new Error(`That needs ${group(q.total)} ${ticker()} with the fee, but only ${group(balance)} ${ticker()} is available`);
  }
  pending = { q, nonce, reveal, onDone, summary };
  $('confirm-title').textContent = title;
  $('confirm-words').textContent = words;
  const network = genesis ? `${genesis.name} (chain ${genesis.chain_id})` : '–';
  const rows = [['Network', network], ['From', `${a.name} (${short(a.address)})`], ...extra, ['Fee (at most)', `${group(q.fee)} ${ticker()}`],
    ['Total', `${group(q.total)} ${ticker()}`], ['Nonce', String(nonce)], ['Signed by', q.schemes]];
  if (reveal) rows.push(['Keys', 'registered with this first transaction']);
  facts($('confirm-facts'), rows);
  $('confirm-status').textContent = '';
  $('confirm-error').textContent = '';
  show('confirm-send');
  show('confirm-cancel');
  show('confirm-done', false);
  $('confirm-send').disabled = false;
  screen('confirm');
}

async function waitReceipt(id) {
  for (let i = 0; i < 120; i++) {
    const r = await api('/receipt/' + id);
    if (r.found) return r;
    await new Promise((res) => setTimeout(res, 500));
  }
  throw new Error('No receipt after a minute; the transaction may still be included later');
}

// Only this account's keys sign its transactions, so a proven nonce above the one signed shows
// that the transaction is in the chain. Answers the proof's height, or 0 when not proven.
async function provenIncluded(a, nonce) {
  try {
    const proof = await api('/proof/' + a.address);
    await followSet();
    const checked = l1.lightCheckProof(a.address, proof);
    return checked.nonce > nonce ? checked.height : 0;
  } catch {
    return 0;
  }
}

async function confirmSend() {
  const { q, nonce, reveal, onDone, summary } = pending;
  $('confirm-send').disabled = true;
  show('confirm-cancel', false);
  const st = $('confirm-status');
  try {
    st.textContent = 'Signing…';
    const t0 = performance.now();
    // The chain id the followed genesis proves, once known.
    const chainId = followed ? followed.chain_id : genesis.chain_id;
    const frames = watchFrames();
    const a = me();
    const signed = await signAction(a, chainId, nonce, BigInt(q.max_fee_units), reveal);
    window.l1SignMs = performance.now() - t0;
    window.l1SignFrameGapMs = frames();
    st.textContent = 'Sending…';
    const sent = await api('/tx', { method: 'POST', headers: { 'Content-Type': 'application/octet-stream' },
      body: signed.bytes });
    // The receipt is looked up under the id of what was signed here, whatever the node says.
    const id = signed.id;
    if (!sent || sent.id !== id) throw new Error('The node answered with another transaction id; nothing is known of this one');
    notePending(a, id, summary);
    st.textContent = `Sent as ${short(id)}; waiting for a block…`;
    const r = await waitReceipt(id);
    const included = await provenIncluded(me(), nonce);
    const source = included ? ` ✓ Inclusion verified at height ${included}.` : ' (Receipt from the node.)';
    if (r.ok) {
      st.textContent = `Done in block ${r.height}.` + (r.created ? ` New contract ${r.created}.` : '') + source;
    } else {
      st.textContent = `Included in block ${r.height}, but it failed.` + source;
      $('confirm-error').textContent = r.message || 'the contract call failed';
    }
    st.dataset.id = id;
    if (onDone) await onDone(r);
  } catch (e) {
    st.textContent = '';
    $('confirm-error').textContent = e.message;
  }
  show('confirm-send', false);
  show('confirm-done');
}

function formError(id, e) {
  $(id).textContent = e.message;
}

// Runs a form's action; its refusal (the module's or the node's text) lands under the form.
function onSubmit(form, errorId, action) {
  $(form).addEventListener('submit', async (ev) => {
    ev.preventDefault();
    $(errorId).textContent = '';
    try {
      await action();
    } catch (e) {
      formError(errorId, e);
    }
  });
}

async function refreshSend() {
  const a = me();
  try {
    const info = await api('/account/' + a.address);
    if (me() === a) $('send-available').textContent = group(info.balance);
  } catch (e) {
    if (me() === a) $('send-available').textContent = '–';
  }
}

// ---- tokens ----

function tokenStore() {
  try {
    return JSON.parse(localStorage.getItem(TOKENS_KEY)) || {};
  } catch {
    return {};
  }
}

function myTokens() {
  return tokenStore()[me().address] || [];
}

function watchToken(contract) {
  const store = tokenStore();
  const list = store[me().address] || [];
  if (!list.includes(contract)) list.push(contract);
  store[me().address] = list;
  localStorage.setItem(TOKENS_KEY, JSON.stringify(store));
}

const query = (contract, input) => post('/query', { contract, input, caller: null });

let tokenTarget = null;

// Cyrillic and Greek letters drawn like Latin ones, and digits drawn like letters.
const LOOKALIKE = { а: 'a', в: 'b', с: 'c', е: 'e', һ: 'h', і: 'i', ј: 'j', к: 'k', м: 'm', н: 'h', о: 'o', р: 'p',
  ѕ: 's', т: 't', х: 'x', у: 'y', α: 'a', ε: 'e', ι: 'i', κ: 'k', ν: 'v', ο: 'o', ρ: 'p', τ: 't', υ: 'u', χ: 'x',
  0: 'o', 1: 'l', '|': 'l', '!': 'l' };

// A name or symbol that reads as the chain's own coin once case, punctuation and look-alike
// characters are set aside ("L0C", "l.o.c", "Local").
function looksNative(meta) {
  if (!genesis) return false;
  const plain = (t) => [...String(t).toLowerCase().normalize('NFKD')].map((c) => LOOKALIKE[c] || c).join('')
    .replace(/[^a-z0-9]/g, '');
  const native = [genesis.ticker, genesis.name].map(plain).filter(Boolean);
  return [meta.symbol, meta.name].map(plain).some((t) => native.includes(t));
}

async function refreshTokens() {
  const list = $('token-list');
  const contracts = myTokens();
  const rows = [];
  for (const c of contracts) {
    try {
      const info = await query(c, l1.tokenInfoInput());
      if (!info.ok) throw new Error(info.message);
      const meta = l1.tokenInfo(info.output);
      const bal = await query(c, l1.tokenBalanceInput(me().address));
      if (!bal.ok) throw new Error(bal.message);
      meta.balance = l1.tokenBalance(bal.output);
      const warning = looksNative(meta)
        ? `⚠ Not ${ticker()}: this token only calls itself like the coin of ${genesis.name}. Check its contract.` : '';
      rows.push([c, `${group(meta.balance)} ${meta.symbol} — ${meta.name} · from the node`, meta, warning]);
    } catch (e) {
      rows.push([c, `${short(c)}: ${e.message}`, null, '']);
    }
  }
  // Unchanged: keep the Send buttons the user may be clicking (the poll redraws).
  const shown = JSON.stringify(rows.map(([c, text, , warning]) => [c, text, warning]));
  if (list.dataset.shown === shown) return;
  list.dataset.shown = shown;
  list.replaceChildren();
  if (!rows.length) item(list, 'No tokens yet.');
  for (const [c, text, meta, warning] of rows) {
    const li = item(list, text, ...(meta ? [button('Send', () => startTokenTransfer(c, meta))] : []));
    li.dataset.contract = c;
    if (warning) {
      const w = document.createElement('p');
      w.className = 'warning';
      w.textContent = warning;
      li.append(w);
    }
    const where = document.createElement('p');
    where.className = 'address muted';
    where.textContent = 'Contract ' + c;
    li.append(where);
  }
}

function startTokenTransfer(contract, meta) {
  tokenTarget = { contract, meta };
  $('token-transfer-symbol').textContent = meta.symbol;
  $('token-available').textContent = `${group(meta.balance)} ${meta.symbol}`;
  $('token-amount').value = '';
  $('token-transfer-error').textContent = '';
  show('token-transfer-form');
}

// ---- staking ----

let nodeInfo = null;

async function refreshStaking() {
  const dl = $('node-info');
  $('node-error').textContent = '';
  try {
    nodeInfo = await api('/node');
    facts(dl, [['Validator', nodeInfo.validator_address],
      ['State', nodeInfo.removed ? 'removed' : nodeInfo.jailed ? 'set aside' : nodeInfo.active ? 'validating' : 'not validating'],
      ['Stake', nodeInfo.stake ? `${group(nodeInfo.stake)} ${ticker()}` : 'none'], ['Owner', nodeInfo.owner || '–'],
      ['Minimum stake', `${group(nodeInfo.min_stake)} ${ticker()}`], ['Unbonding', `${nodeInfo.unbonding_days} days`]]);
    // A suggestion for an empty field, never into one the user is typing in.
    const field = $('unstake-validator');
    if (!field.value && document.activeElement !== field) field.value = nodeInfo.validator_address;
  } catch (e) {
    dl.replaceChildren();
    $('node-error').textContent = e.message;
  }
  const list = $('unbonding');
  try {
    const entries = await api('/unbonding/' + me().address);
    list.replaceChildren();
    if (!entries.length) item(list, 'Nothing unbonding.');
    for (const u of entries) item(list, `${group(u.amount)} ${ticker()} released ${when(u.release_ms)}`);
  } catch (e) {
    list.replaceChildren();
    item(list, e.message);
  }
}

// The validator's record when this account owns it, and how many validators are active;
// refuses, before anything is signed, what the chain would refuse.
async function ownValidator(address) {
  const { validators } = await api('/validators');
  const record = validators.find((x) => x.address === address);
  if (!record) throw new Error('There is no validator with that address');
  if (record.owner !== me().address) {
    throw new Error(`That validator belongs to another account (${nameOf(record.owner)}); only its owner can unstake it or bring it back`);
  }
  return { record, active: validators.filter((x) => !x.jailed).length };
}

// ---- network dashboard ----

async function refreshNetwork() {
  if (status) {
    facts($('dash'), [['Chain', `${status.name} (${status.ticker}), id ${status.chain_id}`], ['Height', String(status.height)],
      ['Blocks', 'made on demand, when transactions wait'], ['Validators', String(status.validators)],
      ['Waiting transactions', String(status.pending)], ['Supply', `${group(status.supply)} ${status.ticker}`],
      ['Staked', `${group(status.staked)} ${status.ticker}`]]);
  }
  const blocks = $('blocks');
  try {
    const list = await api('/blocks?limit=8');
    blocks.replaceChildren();
    for (const b of list) item(blocks, `#${b.height} ${short(b.hash)} · ${b.tx_count} tx · ${b.signers}/${b.validators} signed · ${when(b.time_ms)}`);
  } catch (e) {
    blocks.replaceChildren();
    item(blocks, e.message);
  }
  const vals = $('validators');
  try {
    const v = await api('/validators');
    vals.replaceChildren();
    for (const x of v.validators) {
      item(vals, `${x.number}. ${short(x.address)} · ${group(x.stake)} ${ticker()} (${x.share}%)${x.jailed ? ' · set aside' : ''}${x.this_node ? ' · this node' : ''}`);
    }
  } catch (e) {
    vals.replaceChildren();
    item(vals, e.message);
  }
}

// ---- accounts ----

function refreshAccounts() {
  const list = $('account-list');
  accounts.forEach(keysOf);
  // Unchanged: keep the buttons the user may be clicking (the poll redraws).
  const shown = JSON.stringify([current, accounts.map((a) => [a.name, a.address, a.hybrid])]);
  if (list.dataset.shown === shown) return;
  list.dataset.shown = shown;
  list.replaceChildren();
  accounts.forEach((a, i) => {
    const li = item(list, `${a.name} · ${short(a.address)} · ${a.hybrid ? 'two keys' : 'one key'}`,
      ...(i === current ? [] : [button('Use', () => { useAccount(i); clearHome(); openTab('home'); })]),
      button('Seed', () => askSeed(a), 'link'), button('Remove', () => removeAccount(i), 'link danger'));
    if (i === current) li.classList.add('current');
  });
}

let seedAsked = null;  // the account whose seed the password form is for

function askSeed(a) {
  seedAsked = a;
  $('seed-ask-name').textContent = a.name;
  $('seed-ask-password').value = '';
  $('seed-ask-error').textContent = '';
  show('seed-ask');
}

// The seed again, only for whoever knows the password: it must open the stored vault.
async function showSeedAgain() {
  const a = seedAsked;
  const password = $('seed-ask-password').value;
  $('seed-ask-password').value = '';
  const key = await deriveKey(password, unhex(vault.salt), vault.iterations);
  try {
    await crypto.subtle.decrypt({ name: 'AES-GCM', iv: unhex(vault.iv) }, key, unhex(vault.data));
  } catch {
    throw new Error('Wrong password');
  }
  if (!a || !accounts.includes(a)) throw new Error('This account is no longer in the wallet');
  show('seed-ask', false);
  seedAsked = null;
  pendingSeed = a.seed;
  showSeed('now, because you asked with your password');
}

function showSeed(when) {
  $('seed-when').textContent = when;
  $('seed-text').textContent = pendingSeed.match(/.{4}/g).join(' ');
  $('seed-written').checked = false;
  $('seed-done').disabled = true;
  screen('seed-show');
}

async function removeAccount(i) {
  const a = accounts[i];
  if (!confirm(`Remove ${a.name}? Only its seed, written down, can bring it back.`)) return;
  const wasCurrent = i === current;
  await saveVault((list) => list.filter((x) => x.address !== a.address));
  if (wasCurrent) {
    useAccount(current);
    clearHome();
    if (me()) notice(`${a.name} removed; now using ${me().name}`);
  }
  if (!accounts.length) screen('add-account');
  else refreshAccounts();
}

// ---- polling ----

let refreshing = false;
let again = false;

// Redraws the open tab; a request while one runs is served once it ends.
async function refresh() {
  if (refreshing) {
    again = true;
    return;
  }
  refreshing = true;
  try {
    do {
      again = false;
      if (!vaultKey || !accounts.length || $('app').hidden) break;
      if (tab === 'home') await refreshHome();
      if (tab === 'send') await refreshSend();
      if (tab === 'tokens') await refreshTokens();
      if (tab === 'staking') await refreshStaking();
      if (tab === 'network') await refreshNetwork();
      if (tab === 'accounts') refreshAccounts();
    } while (again);
  } finally {
    refreshing = false;
  }
}

async function poll() {
  try {
    status = await api('/status');
    offline('');
    $('chain-height').textContent = `block ${status.height}`;
    if (tab === 'network' || (tab === 'home' && status.height !== shownHeight)) {
      shownHeight = status.height;
      await refresh();
    }
  } catch (e) {
    offline(e.message);
  }
  // Never while a new seed is on screen: it would be lost before it is written down.
  if (vaultKey && !pendingSeed && Date.now() - lastActivity > lockMinutes * 60000) lock();
}

// ---- wiring ----

function wire() {
  for (const b of document.querySelectorAll('nav button')) b.addEventListener('click', () => openTab(b.dataset.tab));
  for (const ev of ['pointerdown', 'keydown']) document.addEventListener(ev, () => { lastActivity = Date.now(); });
  $('lock-now').addEventListener('click', lock);
  // Any new action of the user replaces the notice of the last one.
  document.addEventListener('submit', () => notice(''), true);
  // On click, not pointerdown: the page must not move under a press that has begun.
  document.addEventListener('click', () => notice(''), true);
  window.addEventListener('storage', (e) => { if (e.key === VAULT_KEY) vaultChanged(); });
  setInterval(() => { if (faucetSays.size) showFaucet(); }, 1000);
  $('copy-address').addEventListener('click', async () => {
    const address = $('home-address').textContent;
    try {
      await navigator.clipboard.writeText(address);
      notice('Address copied');
    } catch {
      getSelection().selectAllChildren($('home-address'));
      notice('Select and copy the address shown');
    }
  });
  // The lock time is a setting of this browser, kept across reloads.
  const kept = Number(localStorage.getItem(LOCK_KEY));
  if ([...$('lock-minutes').options].some((o) => Number(o.value) === kept)) {
    lockMinutes = kept;
    $('lock-minutes').value = String(kept);
  }
  $('lock-minutes').addEventListener('change', (e) => {
    lockMinutes = Number(e.target.value);
    localStorage.setItem(LOCK_KEY, String(lockMinutes));
  });

  $('welcome-form').addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const p = $('welcome-password').value;
    if (p !== $('welcome-password2').value) return notice('The two passwords differ');
    const salt = random(16);
    vault = { salt: hex(salt), iterations: ITERATIONS };
    vaultKey = await deriveKey(p, salt, ITERATIONS);
    accounts = [];
    await saveVault();
    startSigner();
    notice('');
    screen('add-account');
  });

  $('unlock-form').addEventListener('submit', async (ev) => {
    ev.preventDefault();
    try {
      await unlock($('unlock-password').value);
      $('unlock-password').value = '';
      notice('');
      if (!accounts.length) return screen('add-account');
      screen('app');
      openTab('home');
    } catch (e) {
      notice(e.message);
    }
  });

  $('forget-all').addEventListener('click', () => {
    if (!confirm('Remove every account from this browser? Only written-down seeds bring them back.')) return;
    localStorage.removeItem(VAULT_KEY);
    vault = null;
    screen('welcome');
  });

  $('create-form').addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const seed = random(32);
    try {
      await addAccount($('create-name').value, seed, $('create-hybrid').checked);
      resetAddForms();
      clearHome();
      pendingSeed = hex(seed);
      seed.fill(0);
      showSeed('only now');
    } catch (e) {
      notice(e.message);
    }
  });
  $('seed-written').addEventListener('change', (e) => { $('seed-done').disabled = !e.target.checked; });
  $('seed-done').addEventListener('click', () => {
    pendingSeed = null;
    lastActivity = Date.now();
    $('seed-text').textContent = '';
    screen('app');
    openTab('home');
  });

  $('import-form').addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const text = $('import-seed').value.replace(/\s+/g, '');
    if (!/^[0-9a-fA-F]{64}$/.test(text)) {
      $('import-seed').value = '';
      return notice('A seed is 64 hexadecimal characters');
    }
    try {
      await addAccount($('import-name').value, unhex(text.toLowerCase()), $('import-hybrid').checked);
      resetAddForms();
      clearHome();
      screen('app');
      openTab('home');
    } catch (e) {
      $('import-seed').value = '';
      notice(e.message);
    }
  });
  $('add-open').addEventListener('click', () => { notice(''); resetAddForms(); screen('add-account'); });
  // With no account yet, back is the password just chosen: an empty wallet holds nothing, so
  // it goes and the password can be chosen again.
  $('add-cancel').addEventListener('click', async () => {
    notice('');
    resetAddForms();
    if (accounts.length) {
      screen('app');
      openTab(tab);
      return;
    }
    const stored = await readStored();
    if (stored && stored.length) return vaultChanged();
    lock();
    localStorage.removeItem(VAULT_KEY);
    vault = null;
    screen('welcome');
  });

  $('faucet').addEventListener('click', faucet);
  onSubmit('seed-ask', 'seed-ask-error', showSeedAgain);
  $('seed-ask-cancel').addEventListener('click', () => { seedAsked = null; show('seed-ask', false); });

  $('send-max').addEventListener('click', async () => {
    $('send-error').textContent = '';
    try {
      const a = me();
      const { balance, reveal } = await nextNonce(a);
      // The fee does not depend on the amount: quote with the whole balance, send the rest.
      setAction('setTransfer', a.address, balance);
      const q = l1.quote(keysOf(a), reveal, feePerByte, gasUnits);
      const rest = l1.parseAmount(balance) - BigInt(q.max_fee_units);
      $('send-available').textContent = group(balance);
      if (rest <= 0n) throw new Error(`The balance of ${group(balance)} ${ticker()} does not cover the fee`);
      $('send-amount').value = l1.formatAmount(rest);
    } catch (e) {
      formError('send-error', e);
    }
  });

  onSubmit('send-form', 'send-error', async () => {
    const to = l1.parseAddress($('send-to').value);
    const amount = checkAmount($('send-amount').value);
    setAction('setTransfer', to, amount);
    const shown = group(l1.formatAmount(l1.parseAmount(amount)));
    await review('Send coins', `Send ${shown} ${ticker()} to ${to}.`, [['To', to], ['Amount', `${shown} ${ticker()}`]],
      () => { $('send-amount').value = ''; }, `Send ${shown} ${ticker()} to ${nameOf(to)}`);
  });

  onSubmit('token-create-form', 'token-create-error', async () => {
    const input = l1.tokenDeployInput(checkAmount($('token-supply').value), $('token-name').value, $('token-symbol').value);
    const code = new Uint8Array(await (await fetch('token.elf')).arrayBuffer());
    setAction('setDeploy', code, input, '');
    await review('Create a token', `Deploy a token contract named "${$('token-name').value.trim()}" with ${$('token-supply').value.trim()} ${$('token-symbol').value.trim()}, all yours.`,
      [['Contract', `token.elf, ${code.length} bytes`]], (r) => {
        if (!r.ok || !r.created) return;
        watchToken(r.created);
        for (const id of ['token-name', 'token-symbol', 'token-supply']) $(id).value = '';
      });
  });

  onSubmit('token-transfer-form', 'token-transfer-error', async () => {
    const to = l1.parseAddress($('token-to').value);
    const wanted = checkAmount($('token-amount').value);
    const input = l1.tokenTransferInput(to, wanted);
    const have = tokenTarget.meta.balance;
    if (/^\d+$/.test(wanted) && /^\d+$/.test(have || '') && BigInt(wanted) > BigInt(have)) {
      throw new Error(`Only ${group(have)} ${tokenTarget.meta.symbol} available`);
    }
    setAction('setCall', tokenTarget.contract, input, '');
    await review(`Send ${tokenTarget.meta.symbol}`, `Send ${$('token-amount').value.trim()} ${tokenTarget.meta.symbol} to ${to}.`,
      [['Token', `${tokenTarget.meta.name} (${short(tokenTarget.contract)})`], ['To', to],
        ['Tokens', `${$('token-amount').value.trim()} ${tokenTarget.meta.symbol}`]],
      () => { show('token-transfer-form', false); $('token-amount').value = ''; });
  });
  $('token-transfer-cancel').addEventListener('click', () => show('token-transfer-form', false));

  onSubmit('token-add-form', 'token-add-error', async () => {
    const c = l1.parseAddress($('token-add-address').value);
    const info = await query(c, l1.tokenInfoInput());
    if (!info.ok) throw new Error(info.message);
    l1.tokenInfo(info.output);
    watchToken(c);
    $('token-add-address').value = '';
    refreshTokens();
  });

  onSubmit('stake-form', 'stake-error', async () => {
    const node = await api('/node');
    const shown = l1.formatAmount(l1.parseAmount(checkAmount($('stake-amount').value)));
    if (node.owner && node.owner !== me().address) {
      throw new Error(`This node's validator belongs to another account (${nameOf(node.owner)}); only that account can add to its stake`);
    }
    if (!node.owner && l1.parseAmount(shown) < l1.parseAmount(node.min_stake)) {
      throw new Error(`A new validator must lock at least ${group(node.min_stake)} ${ticker()}`);
    }
    const { proof } = await api('/node/stake-proof/' + me().address);
    setAction('setStake', node.validator_policy, $('stake-amount').value, proof);
    await review('Stake', `Lock ${shown} ${ticker()} behind this node's validator key ${node.validator_address}. Unstaking later takes ${node.unbonding_days} days to release the coins.`,
      [['Validator', node.validator_address], ['Stake', `${group(shown)} ${ticker()}`]]);
  });
  onSubmit('unstake-form', 'unstake-error', async () => {
    const v = l1.parseAddress($('unstake-validator').value);
    const { record, active } = await ownValidator(v);
    if (!record.jailed && active === 1) {
      throw new Error('This is the last validator, and the last validator cannot leave: the chain would stop');
    }
    setAction('setUnstake', v);
    await review('Unstake', `Withdraw the whole stake of validator ${v}; the coins unlock after the unbonding time.`, [['Validator', v]]);
  });
  $('rejoin-button').addEventListener('click', async () => {
    $('unstake-error').textContent = '';
    try {
      const v = l1.parseAddress($('unstake-validator').value);
      const { record } = await ownValidator(v);
      if (!record.jailed) throw new Error('That validator is validating already; only a validator set aside can rejoin');
      setAction('setUnjail', v);
      await review('Rejoin', `Bring validator ${v} back into the validator set.`, [['Validator', v]]);
    } catch (e) {
      formError('unstake-error', e);
    }
  });

  $('confirm-send').addEventListener('click', confirmSend);
  const back = () => { screen('app'); openTab(tab); };
  $('confirm-cancel').addEventListener('click', back);
  $('confirm-done').addEventListener('click', back);
}

// Browsers keep the encryption the vault needs to secure addresses (https, or this computer).
function insecure() {
  if (window.isSecureContext && window.crypto && crypto.subtle) return false;
  const port = location.port ? ':' + location.port : '';
  $('insecure-text').textContent = `This browser keeps its encryption from pages on an address like this one, so the wallet cannot keep your keys safe here: open it at http://localhost${port} on the node's own computer, or at the node's https address.`;
  screen('insecure');
  return true;
}

async function start() {
  if (insecure()) return;
  wire();
  await init();
  loadTrust();
  showFingerprint();
  try {
    genesis = await api('/genesis');
    $('chain-name').textContent = `${genesis.name} wallet`;
    document.title = `${genesis.name} wallet`;
    for (const t of document.querySelectorAll('.ticker')) t.textContent = genesis.ticker;
  } catch (e) {
    notice('Cannot reach the node: ' + e.message);
  }
  try {
    const fees = await api('/fees');
    feePerByte = l1.parseAmount(fees.fee_per_byte);
    gasUnits = BigInt(fees.transaction_gas_limit) / BigInt(fees.gas_per_smallest_unit);
  } catch {
    // The chain's constants: one smallest unit a byte, 5,000,000 gas at 1,000 a unit.
  }
  try {
    vault = JSON.parse(localStorage.getItem(VAULT_KEY));
  } catch {
    vault = null;
  }
  screen(vault ? 'locked' : 'welcome');
  window.l1Ready = performance.now();
  poll();
  setInterval(poll, POLL_MS);
}

start().catch((e) => notice('The wallet could not start: ' + e.message));
