// Loaded with --require into a Node.js server that listens on the port of its PORT variable: with
// PORT=0 the system picks a free port, and this line on standard output tells the test which one,
// so no other process can take the port between its choice and the server's bind.
const net = require("net");

const listen = net.Server.prototype.listen;
net.Server.prototype.listen = function (...args) {
    this.once("listening", () => {
        const address = this.address();
        if (address && typeof address === "object")
            process.stdout.write(`listening on port ${address.port}\n`);
    });
    return listen.apply(this, args);
};
