// Checks our keys and signatures against an independent implementation.
// Input (file named by argv[2]): {"message": hex, "cases": [{"seed", "hybrid",
// "ml_pk", "ml_sig", "slh_pk"?, "slh_sig"?}]}. Output on stdout: per case the
// keys derived here, whether our signatures verify here, and signatures made
// here for the caller to verify.
import { readFileSync } from 'node:fs';
import { blake3 } from '@noble/hashes/blake3.js';
import { bytesToHex, hexToBytes, utf8ToBytes } from '@noble/hashes/utils.js';
import { ml_dsa65 } from '@noble/post-quantum/ml-dsa.js';
import { slh_dsa_sha2_128s } from '@noble/post-quantum/slh-dsa.js';

const context = utf8ToBytes('l1/sig/v1');
const derive = (tag, seed) => blake3(seed, { context: utf8ToBytes(tag) });

const input = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const message = hexToBytes(input.message);
const results = input.cases.map((c) => {
  const seed = hexToBytes(c.seed);
  const ml = ml_dsa65.keygen(derive('l1.keygen.ml-dsa-65.v1', seed));
  const out = {
    ml_pk: bytesToHex(ml.publicKey),
    ml_ours_verifies: ml_dsa65.verify(hexToBytes(c.ml_sig), message, hexToBytes(c.ml_pk), { context }),
    ml_sig: bytesToHex(ml_dsa65.sign(message, ml.secretKey, { context })),
  };
  if (c.hybrid) {
    const slhSeed = new Uint8Array(48);
    slhSeed.set(derive('l1.keygen.slh-128s.sk-seed.v1', seed).subarray(0, 16), 0);
    slhSeed.set(derive('l1.keygen.slh-128s.sk-prf.v1', seed).subarray(0, 16), 16);
    slhSeed.set(derive('l1.keygen.slh-128s.pk-seed.v1', seed).subarray(0, 16), 32);
    const slh = slh_dsa_sha2_128s.keygen(slhSeed);
    out.slh_pk = bytesToHex(slh.publicKey);
    out.slh_ours_verifies = slh_dsa_sha2_128s.verify(hexToBytes(c.slh_sig), message, hexToBytes(c.slh_pk), { context });
    out.slh_sig = bytesToHex(slh_dsa_sha2_128s.sign(message, slh.secretKey, { context }));
  }
  return out;
});
process.stdout.write(JSON.stringify({ cases: results }));
