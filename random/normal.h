// normal.h -- internal: the polar-method pair generator and the module's
// spare normal deviates.
//
// These four variables are the only state of the module besides the C
// library's generator.  They are plain globals without any locking: the
// random routines must not run on more than one thread at a time.  Seeding
// leaves them alone, and nothing discards a spare: a flag is cleared only in
// the step that hands its spare out.
#ifndef SPATSA_RANDOM_NORMAL_H
#define SPATSA_RANDOM_NORMAL_H

#include <cstdint>

namespace spatsa {

// The deviate of the last pair made by polar_normal_pair that was not
// returned; handed out by the next standard normal draw.
extern double spare_normal;
// 1 while spare_normal holds a deviate not yet handed out, else 0.
extern std::int32_t spare_normal_ready;

// Rgasdev's own spare (standard, unscaled), touched by nothing else.
extern double rgasdev_spare;
extern std::int32_t rgasdev_spare_ready;

// One standard normal pair by the polar method: draws integer pairs until
// s = x^2 + y^2 < 1, stores x * f in spare_normal, sets spare_normal_ready
// and returns y * f, f = sqrt(-2 ln s / s).  Called only while
// spare_normal_ready is 0, so no spare is overwritten.
double polar_normal_pair();

// The standard normal draw that gasdev makes and that the multivariate
// generators repeat for every deviate: the pending spare if there is one
// (clearing its flag), else a fresh pair.
double standard_normal();

}  // namespace spatsa

#endif  // SPATSA_RANDOM_NORMAL_H
