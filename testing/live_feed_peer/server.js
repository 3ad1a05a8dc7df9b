// A socket.io 4.8 server on 127.0.0.1 for the live feed client's tests. It
// prints "port N" once it listens, then for each client: emits `version`
// 1000; after a correct `register` and `join` "sha256" emits an event of
// another market (to be ignored) and `pub_rental_start` with rig id 123456;
// after each Engine.IO pong ("3") it receives, `pub_rental_start` with rig
// id 777. It stops when its standard input closes, and after 60 s at most.
// With --round-trip MS it is reached through a relay that holds every chunk
// for half of MS each way, as a far link does, and "port N" names the relay.
//
//   node server.js --cert CERT.pem --key KEY.pem [--ping-interval MS --ping-timeout MS] [--round-trip MS]
'use strict';
const fs = require('fs');
const https = require('https');
const net = require('net');
const { Server } = require('socket.io');

const args = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i]] = process.argv[i + 1];

const server = https.createServer({ cert: fs.readFileSync(args['--cert']), key: fs.readFileSync(args['--key']) });
// Default settings unless the test asks for short pings.
const options = { transports: ['websocket'] };
if (args['--ping-interval']) options.pingInterval = Number(args['--ping-interval']);
if (args['--ping-timeout']) options.pingTimeout = Number(args['--ping-timeout']);
const io = new Server(server, options);

const hint = (rigid) => ({ algo: 'sha256', algoname: 'SHA256', rigid });

io.on('connection', (socket) => {
  let registered = false;
  socket.on('register', (payload) => {
    registered = JSON.stringify(payload) === JSON.stringify({ version: 1000, ref: '/rigs/sha256' });
    if (!registered) console.log('bad register ' + JSON.stringify(payload));
  });
  socket.on('join', (room) => {
    if (!registered || room !== 'sha256') {
      console.log('bad join ' + JSON.stringify(room));
      return;
    }
    socket.join(room);
    io.to('sha256').emit('pub_rental_start_scrypt', { algo: 'scrypt', algoname: 'Scrypt', rigid: '1' });
    io.to('sha256').emit('pub_rental_start', hint('123456'));
  });
  socket.conn.on('packet', (packet) => {
    if (packet.type === 'pong') socket.emit('pub_rental_start', hint('777'));
  });
  socket.emit('version', 1000);
});

// Chunks keep their order: timers of one length fire in the order they were set.
const relayed = (from, to, hold) => {
  from.on('data', (chunk) => setTimeout(() => to.destroyed || to.write(chunk), hold));
  from.on('end', () => setTimeout(() => to.destroyed || to.end(), hold));
  from.on('error', () => to.destroy());
};
const relayTo = (port, hold) => net.createServer((near) => {
  const far = net.connect(port, '127.0.0.1');
  near.setNoDelay(true);
  far.setNoDelay(true);
  relayed(near, far, hold);
  relayed(far, near, hold);
});

server.listen(0, '127.0.0.1', () => {
  if (!args['--round-trip']) {
    console.log('port ' + server.address().port);
    return;
  }
  const relay = relayTo(server.address().port, Number(args['--round-trip']) / 2);
  relay.listen(0, '127.0.0.1', () => console.log('port ' + relay.address().port));
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
setTimeout(() => process.exit(0), 60000);
