import { configure } from "@testing-library/dom";

// Screens wait on key derivations and on the first import of lazily loaded modules; on a
// loaded two-core machine these take several seconds, far past the library's one-second default.
configure({ asyncUtilTimeout: 10_000 });
