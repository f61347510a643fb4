// SelvoPictureHelper: draws the pictures the program will not read in its own process (see
// filesel/preview/decode/PictureHelperMain.h). Started by the program, never by the user.

#include "filesel/preview/decode/PictureHelperMain.h"

int main(int argc, char** argv) { return RunPictureHelper(argc, argv, DecodePicture); }
