# tests of the machine link and protocol
