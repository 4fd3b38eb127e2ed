// talon-fleet: a fleet of receivers as one. The inventory names them; each
// verb (a row of fleet/Verbs.cpp) works on every receiver it selects, in
// parallel, one worker process per receiver running talon's own
// operations, and reports each as it finishes.
#include "fleet/Run.h"

int main(int argc, char** argv) { return fleet::main(argc, argv); }
