// Glue between the wallet page and l1_wasm_bg.wasm, the chain's own C++ built for WebAssembly:
// moves texts and bytes in and out of the module's memory and turns its refusals into errors.

let exports = null;
const encoder = new TextEncoder();
const decoder = new TextDecoder();

// A refusal from the module; message is the chain's own text.
export class L1Error extends Error {}

function memory() {
  return new Uint8Array(exports.memory.buffer);
}

// The few WASI calls the C++ runtime makes: random bytes, the clock, and the error stream
// that a fatal stop writes to. Every other call answers "not supported".
function wasiImports(imports) {
  const view = () => new DataView(exports.memory.buffer);
  const known = {
    random_get(ptr, len) {
      for (let done = 0; done < len; done += 65536) {
        crypto.getRandomValues(new Uint8Array(exports.memory.buffer, ptr + done, Math.min(65536, len - done)));
      }
      return 0;
    },
    clock_time_get(id, precision, out) {
      const ms = id === 0 ? Date.now() : performance.now();
      view().setBigUint64(out, BigInt(Math.round(ms * 1e6)), true);
      return 0;
    },
    fd_write(fd, iovs, count, written) {
      const v = view();
      let text = '';
      let total = 0;
      for (let i = 0; i < count; i++) {
        const ptr = v.getUint32(iovs + 8 * i, true);
        const len = v.getUint32(iovs + 8 * i + 4, true);
        text += decoder.decode(new Uint8Array(exports.memory.buffer, ptr, len));
        total += len;
      }
      if (text.trim()) console.error('l1_wasm: ' + text.trim());
      v.setUint32(written, total, true);
      return 0;
    },
    environ_sizes_get(count, size) {
      view().setUint32(count, 0, true);
      view().setUint32(size, 0, true);
      return 0;
    },
    args_sizes_get(count, size) {
      view().setUint32(count, 0, true);
      view().setUint32(size, 0, true);
      return 0;
    },
    environ_get() { return 0; },
    args_get() { return 0; },
    proc_exit(code) { throw new Error('l1_wasm stopped with status ' + code); },
  };
  const wasi = {};
  for (const imp of imports) {
    if (imp.module !== 'wasi_snapshot_preview1' || imp.kind !== 'function') continue;
    wasi[imp.name] = known[imp.name] || (() => 52);
  }
  return { wasi_snapshot_preview1: wasi };
}

// Loads the module: from bytes (Node, tests) or by fetching the file beside this script.
export default async function init(source) {
  if (exports) return;
  let module;
  if (source) {
    module = await WebAssembly.compile(source);
  } else {
    const url = new URL('l1_wasm_bg.wasm', import.meta.url);
    module = await WebAssembly.compileStreaming(fetch(url));
  }
  const instance = await WebAssembly.instantiate(module, wasiImports(WebAssembly.Module.imports(module)));
  exports = instance.exports;
  exports._initialize();
}

// Copies bytes into the module's heap; the caller frees.
function put(bytes) {
  const ptr = exports.l1_alloc(bytes.length);
  memory().set(bytes, ptr);
  return [ptr, bytes.length];
}

function output() {
  const ptr = exports.l1_out_ptr();
  const len = exports.l1_out_len();
  return decoder.decode(new Uint8Array(exports.memory.buffer, ptr, len));
}

// Calls an export; each argument is a text, a Uint8Array (passed as pointer and length), a
// BigInt or a number. Answers the output text, or throws the refusal.
function call(name, ...args) {
  const passed = [];
  const owned = [];
  for (const arg of args) {
    if (typeof arg === 'string' || arg instanceof Uint8Array) {
      const [ptr, len] = put(typeof arg === 'string' ? encoder.encode(arg) : arg);
      owned.push(ptr);
      passed.push(ptr, len);
    } else {
      passed.push(arg);
    }
  }
  try {
    const status = exports[name](...passed);
    const out = output();
    if (status !== 0) throw new L1Error(out);
    return out;
  } finally {
    for (const ptr of owned) exports.l1_free(ptr);
  }
}

const json = (name, ...args) => JSON.parse(call(name, ...args));

export function hexToBytes(hex) {
  const out = new Uint8Array(hex.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(hex.substr(2 * i, 2), 16);
  return out;
}

export function bytesToHex(bytes) {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

// Amount text -> smallest units (BigInt); refuses with the chain's amount texts.
export const parseAmount = (text) => BigInt(call('l1_parse_amount', text));
export const formatAmount = (units) => call('l1_format_amount', BigInt(units));
// Address text -> lower-case hex; refuses with the chain's address text.
export const parseAddress = (text) => call('l1_parse_address', text);

// Keys from a 32-byte seed, kept inside the module under the returned handle. The copy of the
// seed in the module's memory is wiped at once.
export function openAccount(seed, hybrid) {
  const [ptr] = put(seed);
  try {
    if (exports.l1_account_open(ptr, hybrid ? 1 : 0) !== 0) throw new L1Error(output());
    return JSON.parse(output());
  } finally {
    exports.l1_free(ptr);
  }
}
export const closeAccount = (handle) => exports.l1_account_close(handle);

// The action of the next quote and signature.
export const setTransfer = (to, amount) => call('l1_action_transfer', to, amount);
export const setStake = (policyHex, amount, proofHex) => call('l1_action_stake', policyHex, amount, proofHex);
export const setUnstake = (validator) => call('l1_action_unstake', validator);
export const setUnjail = (validator) => call('l1_action_unjail', validator);
export const setDeploy = (code, inputHex, value) => call('l1_action_deploy', code, inputHex, value || '');
export const setCall = (contract, inputHex, value) => call('l1_action_call', contract, inputHex, value || '');

// {kind, size, fee, max_fee_units, amount, total, total_units, schemes} of the pending action.
export const quote = (handle, reveal, feePerByte, gasUnits) =>
  json('l1_tx_quote', handle, reveal ? 1 : 0, BigInt(feePerByte), BigInt(gasUnits));

// Signs the pending action: {id, size, bytes}.
export function sign(handle, chainId, nonce, maxFee, reveal) {
  const out = json('l1_tx_sign', handle, chainId >>> 0, BigInt(nonce), BigInt(maxFee), reveal ? 1 : 0);
  return { id: out.id, size: out.size, bytes: hexToBytes(out.tx) };
}

// Checks GET /api/proof/{address}'s answer against the chain id of the genesis:
// {height, block, state_root, signers, validators, balance, nonce, keys}, or throws why not.
export const checkProof = (address, chainId, p) =>
  json('l1_check_proof', address, chainId >>> 0, p.header, p.commit, p.validators, p.proof, p.account);

// The light client: the validator set followed from the genesis the wallet trusts. Each answers
// {genesis_hash, chain_id, height, validators}, height being the block whose state gave the set.
export const lightStart = (genesisHash, genesisHex) => json('l1_light_start', genesisHash, genesisHex);
export const lightLoad = (genesisHash, keptHex) => json('l1_light_load', genesisHash, keptHex);
export const lightSave = () => call('l1_light_save');
export const lightApply = (changeHex) => json('l1_light_apply', changeHex);
// Checks GET /api/proof/{address}'s answer with the followed set (never the set it names):
// {height, block, signers, validators, balance, balance_units, nonce, keys}, or throws why not.
export const lightCheckProof = (address, p) =>
  json('l1_light_check_proof', address, p.header, p.commit, p.proof, p.account);

// The sample token's inputs and outputs.
export const tokenDeployInput = (supply, name, symbol) => call('l1_token_deploy_input', supply, name, symbol);
export const tokenTransferInput = (to, amount) => call('l1_token_transfer_input', to, amount);
export const tokenBalanceInput = (holder) => call('l1_token_balance_input', holder);
export const tokenInfoInput = () => call('l1_token_info_input');
export const tokenBalance = (outputHex) => call('l1_token_balance', outputHex);
export const tokenInfo = (outputHex) => json('l1_token_info', outputHex);
