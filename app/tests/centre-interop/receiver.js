// SPDX-License-Identifier: MIT
// A DC-09 receiver that nobody here wrote (the npm package iobroker.sia), run on its own for
// the centre link's interoperability test and for the demo's centre:
//   node receiver.js MODULE_DIR tcp|udp HOST[:PORT] ACCOUNT [KEY_HEX]
// Listens on PORT (a free one when not given, so the demo can start it again where the panel
// looks for it). Prints "listening PORT", then one JSON line per message it decoded ({"id",
// "seq", "act", "data", "ts"}) or could not ({"error"}).
'use strict';
const [moduleDir, transport, address, account, key] = process.argv.slice(2);
const [host, port] = address.split(':');
const Sia = require(moduleDir + '/node_modules/iobroker.sia/build/lib/sia.js').sia;
const quiet = () => {};
const server = new Sia({ host, port: Number(port || 0), timeout: 30, logger: { info: quiet, debug: quiet, error: quiet } });
server.setAccounts([key ? { accountnumber: account, aes: true, hex: true, password: key }
                        : { accountnumber: account, aes: false }]);
server.on('sia', (sia, err) => {
  if (err)
    console.log(JSON.stringify({ error: err }));
  else
    console.log(JSON.stringify({ id: sia.id, seq: sia.seq, act: sia.act, data: sia.data_message, ts: sia.ts }));
});
server.on('error', (err) => console.log(JSON.stringify({ error: String(err) })));
if (transport === 'udp') {
  server.serverudp.on('listening', () => console.log('listening ' + server.serverudp.address().port));
  server.serverStartUDP();
} else {
  server.servertcp.on('listening', () => console.log('listening ' + server.servertcp.address().port));
  server.serverStartTCP();
}
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
