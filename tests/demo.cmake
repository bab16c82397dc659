# tests of the demo area
