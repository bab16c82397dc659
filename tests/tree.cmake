# tests of the tree area
