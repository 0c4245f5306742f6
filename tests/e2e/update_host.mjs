// The publisher's host on loopback over https, for the update road: the version feed, a package signed with a key
// made here, and the package's signature.
import { execFileSync } from 'node:child_process';
import { generateKeyPairSync, sign } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { join } from 'node:path';

export const packageName = 'RizuviDodizEdivededir_Setup_1.2.0.AppImage';

// Serves under `root`; the package records its arguments in `marker`. `answer(request, response)` may answer a
// request itself (and then gives true). Every request's path lands in `requests`, in order.
export async function updateHost(root, marker, answer = () => false) {
  const key = join(root, 'host-key.pem');
  const cert = join(root, 'host-cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-days', '1', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', key, '-out', cert],
  { stdio: 'ignore' });
  const publisher = generateKeyPairSync('ed25519');
  const publicKey = join(root, 'publisher.pem');
  writeFileSync(publicKey, publisher.publicKey.export({ type: 'spki', format: 'pem' }));
  const pkg = Buffer.from(`#!/bin/sh\nprintf '%s\\n' "$@" > '${marker}.tmp'\nmv '${marker}.tmp' '${marker}'\n`);
  const files = new Map([
    ['/products/version.json', Buffer.from(JSON.stringify([packageName]))],
    [`/products/${packageName}`, pkg],
    [`/products/${packageName}.sig`, sign(null, pkg, publisher.privateKey)],
  ]);
  const requests = [];
  const server = createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (request, response) => {
    requests.push(request.url);
    if (answer(request, response)) return;
    const body = files.get(request.url);
    response.writeHead(body ? 200 : 404);
    response.end(body ?? '');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, cert, publicKey, requests, host: `https://127.0.0.1:${server.address().port}` };
}

// The environment that points the update test build at `host`; it writes its exit status to `exitStatus`.
export function updateEnvironment(host, exitStatus) {
  return {
    VD_E2E_UPDATE_HOST: host.host,
    VD_E2E_UPDATE_KEY: host.publicKey,
    VD_E2E_UPDATE_CA: host.cert,
    VD_E2E_EXIT_STATUS: exitStatus,
  };
}
