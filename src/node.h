// tomehall node: a board's launcher for one connection, which the caller's
// socket reaches as standard input and output (a socket service with
// Accept=yes, or any program that runs a command per connection).
#pragma once

// When the command line is `node ...`: takes the first free node, writes its
// drop file and becomes the door there; returns only when it does not (0
// when every node is busy, 157 when the caller left first, 1 on a mistake).
// Otherwise returns -1.
int node_command(int argc, char** argv);
