// Placeholders for the filters and fitting maths until they land.
#include <vector>

#include "zebreconstruction/filter_module.h"
#include "zebreconstruction/reconstruction_impl.h"

namespace zebapi {
// Supplies empty bodies so that callers of the filters and fitting routines link. Images and
// output arrays passed in stay as they were, and functions with a result return zero or false. A
// program can hold just one definition of each function, so a stub must leave the build when its
// real body joins it.
void ReconstructionImpl::EdgeFilterMad(unsigned short*) {}
void ReconstructionImpl::OkadaFilter(unsigned short*) {}
void ReconstructionImpl::SpeckleFilter(unsigned short*, int, int) {}

void filter_module::medianFilter(unsigned short*, int, int) {}
void filter_module::medianFilter2(unsigned short*, int, int) {}
void filter_module::meanFilter(unsigned short*, int, int) {}
void filter_module::PixelFilter(unsigned short*, int, int, int, int) {}
// The result is 0 whatever the image holds, so it cannot be told from a sampled zero.
float filter_module::bilinearInterpolation(unsigned short const*, float, float, unsigned short) { return 0; }
void filter_module::BilateralFiter(unsigned short*, int, int) {}
void filter_module::GetFinalKernal(unsigned short*, int, int, double*, double*, int, int, int, int, long) {}
void filter_module::GetWindowArray(int, int, int, unsigned short*, unsigned short*, int, int, int, int) {}
unsigned short filter_module::GetGuassNum(unsigned short*, double*, int) { return 0; }
void filter_module::Bilateral_Filter(unsigned short*, int, double, double, int, int) {}
// The record is not written, so its fields keep whatever the caller had in them.
void filter_module::kalman1_init(kalman1_state*, float, float) {}
float filter_module::kalman1_filter(kalman1_state*, float) { return 0; }
void filter_module::kalman2_init(kalman2_state*, float*, float (*)[2]) {}
float filter_module::kalman2_filter(kalman2_state*, float) { return 0; }
void filter_module::calcFPPN(float*, int, double*, bool) {}
void filter_module::Least_squares(std::vector<Point3D>&, double*) {}
void filter_module::column_principle_gauss(int, double**) {}
// Returning false tells the caller that the output matrix was not filled.
bool filter_module::GetMatrixInverse(double (*)[6], int, double (*)[6]) { return false; }
double filter_module::getA(double (*)[6], int) { return 0; }
void filter_module::getAStart(double (*)[6], int, double (*)[6]) {}
float filter_module::calc_wiggling_error(float*, float, int, int) { return 0; }
}  // namespace zebapi
