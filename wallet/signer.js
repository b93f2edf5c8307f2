// Signs transactions away from the page, so that a slow signature (two keys take about half a
// second) never freezes it. The page sends the seed, the action and the signing facts; keys
// stay opened here until the page locks, which ends this worker and its memory.
import init, * as l1 from './pkg/l1_wasm.js';

const ready = init();
const opened = new Map();  // address -> the module's handle

// The actions the page may ask for, by the module's own names.
const ACTIONS = new Set(['setTransfer', 'setStake', 'setUnstake', 'setUnjail', 'setDeploy', 'setCall']);

self.onmessage = async ({ data }) => {
  const { ticket, address, seed, hybrid, action, args, chainId, nonce, maxFee, reveal } = data;
  try {
    await ready;
    if (!ACTIONS.has(action)) throw new Error('unknown action ' + action);
    let handle = opened.get(address);
    if (!handle) {
      const bytes = l1.hexToBytes(seed);
      handle = l1.openAccount(bytes, hybrid).handle;
      bytes.fill(0);
      opened.set(address, handle);
    }
    l1[action](...args);
    const signed = l1.sign(handle, chainId, nonce, maxFee, reveal);
    self.postMessage({ ticket, signed }, [signed.bytes.buffer]);
  } catch (e) {
    self.postMessage({ ticket, error: e.message });
  }
};
