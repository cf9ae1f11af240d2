// The browser stand-in's meta-object lives here, once for every program that links it.
#include "url_recorder.h"
