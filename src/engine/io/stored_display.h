#pragma once
// Display settings as a file stores them ("COMMENT KVHistPar" card of a FITS file, the
// fixed display of a picture).

namespace kv {

struct StoredDisplay {
    float black = 0;
    float white = 1;
    float gamma = 1;
    int type = 0;  ///< 1: soft gamma
};

}  // namespace kv
