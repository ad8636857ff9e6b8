# tests of USB discovery and the cameras
