// The registry: every family of operations, one line each. A family's registration
// function appends its descriptors; a new operation is a file in its family plus, for a
// new family, one line here.

#include "ops/registry.h"

#include "ops/builders.h"

// Registration functions, in the order `apply --list` shows them.
#define KV_FAMILIES(X)                                                                        \
    X(add_background_modes)     /* unsmear, manual gradient, rows equally bright */         \
    X(add_sharpen_modes)        /* sharpening and star filters of the filter dialog */      \
    X(add_deconvolution_modes)  /* iterative PSF and Gauss sharpening */                    \
    X(add_noise_filter)         /* "&Rauschfilter" */                                       \
    X(add_gauss_smooth)         /* "&Gauss glätten" */                                      \
    X(add_chroma_noise)         /* "F&arbrauschen filtern" */                               \
    X(add_median_filter)        /* "&Medianfilter" */                                       \
    X(add_nlm_filter)           /* "Iterativer Rauschfilter", "NLM Rauschfilter" */         \
    X(add_colour_correction_modes) /* saturation, star halos, CIELAB */                     \
    X(add_nn_filter_modes)      /* universal and own network filters */                     \
    X(add_pixel_math)           /* "Pixelmathematik" and "Bild invertieren" */              \
    X(add_colour_models)        /* RGB/YUV, XYZ, colour to monochrome */                    \
    X(add_debayer_operations)   /* colour sensor mosaics to colour and back */              \
    X(add_geometry)             /* rotate, shift, mirror, resize, border, fields */         \
    X(add_smooth_commands)      /* defect-pixel cleaners */                                 \
    X(add_fft_commands)         /* transforms into the frequency domain and back */         \
    X(add_shift_operations)     /* shift between two images, test of the measurement */     \
    X(add_combine_operations)   /* add, subtract, multiply, mask, mosaic of two images */   \
    X(add_calibration_operations) /* dark subtraction, flat division, bias, mosaic flat */

namespace kv {

#define KV_DECLARE(f) void f(OperationList& list);
KV_FAMILIES(KV_DECLARE)
#undef KV_DECLARE

const std::vector<OperationDescriptor>& operations() {
    static const OperationList list = [] {
        OperationList l;
#define KV_ADD(f) f(l);
        KV_FAMILIES(KV_ADD)
#undef KV_ADD
        // Every kernel refuses values outside their declared ranges, whoever calls it.
        for (OperationDescriptor& op : l) guard_values(op);
        return l;
    }();
    return list;
}

const OperationDescriptor* find_operation(std::string_view name) {
    for (const OperationDescriptor& op : operations())
        if (op.name == name) return &op;
    return nullptr;
}

const OperationDescriptor* find_operation_by_caption(std::string_view caption) {
    const std::string wanted = caption_key(caption);
    for (const OperationDescriptor& op : operations())
        if (caption_key(op.caption) == wanted) return &op;
    return nullptr;
}

}  // namespace kv
