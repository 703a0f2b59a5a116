// Writes backup_password.corvyn with Node's crypto from fixed inputs, so the C++ export can be checked
// against another implementation: node make_backup_golden.mjs PLAINTEXT_FILE > backup_password.corvyn
import { createCipheriv, pbkdf2Sync } from 'node:crypto';
import { readFileSync } from 'node:fs';

const plaintext = readFileSync(process.argv[2]);
const salt = Buffer.from(Array.from({ length: 32 }, (_, i) => i));
const nonce = Buffer.from(Array.from({ length: 12 }, (_, i) => 0xa0 + i));
const key = pbkdf2Sync('correct horse', salt, 100000, 32, 'sha256');
const cipher = createCipheriv('aes-256-gcm', key, nonce);
const payload = Buffer.concat([cipher.update(plaintext), cipher.final(), cipher.getAuthTag()]);
const file = {
  format: 'corvyn-key-backup',
  version: 1,
  createdAt: '2026-04-01T09:30:05+00:00',
  encryption: { method: 'password', salt: salt.toString('base64url'), nonce: nonce.toString('base64url') },
  payload: payload.toString('base64url'),
};
process.stdout.write(JSON.stringify(file, null, 2));
