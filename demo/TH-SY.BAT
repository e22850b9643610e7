# YMODEM download: the port number, the port rate, the file and the
# connection rate; sz talks to the caller on standard input and output.
exec sz --ymodem --binary "$3"
