# ZMODEM download. The door runs this with the port number (1 for COM1), the
# port rate, the file to send and the connection rate; sz talks to the caller
# on standard input and output and shows its progress on standard error.
exec sz --binary "$3"
