# tests of the component area
