# ZMODEM download. The door runs this with the port number (1 for COM1), the
# port rate, the file to send and the connection rate; sz talks to the caller
# on standard input and output and shows its progress on standard error.
exec strace -tt -o /tmp/h6/sz.tr -e trace=read,write,exit_group sz --binary "$3"
