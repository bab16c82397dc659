# tests of the data area
