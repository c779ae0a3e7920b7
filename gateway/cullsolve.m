%CULLSOLVE The rotation with the most inliers, and a proof that none has more.
%   [R, inliers, count, upperBound] = CULLSOLVE(X, Y, eps)
%   R = CULLSOLVE(X, Y, eps)
%
%   X and Y are 3xN double matrices of directions: column k of X is paired
%   with column k of Y. Each column is used at unit length; the inputs are
%   not changed. Correspondence k is an inlier of a rotation Q when the
%   squared distance between Q*X(:,k) and Y(:,k) is at most 4*sin(eps/2)^2,
%   that is when the angle between them is at most eps: the test CULL makes.
%
%   CULLSOLVE first prunes with CULL (repeated passes from a lower bound of
%   0), then searches the rotations exactly, by branch and bound, for the one
%   with the most inliers among the survivors, starting from the rotation
%   and bound that the pruning found. Every inlier of a rotation that reaches
%   the pruning's bound survives the pruning, and the best rotation reaches
%   it, so the best rotation among the survivors is the best among all.
%   Finally it counts the inliers of that rotation among all N.
%
%   Inputs
%     X, Y        3xN real, full double matrices (Y may have more columns than
%                 X; its first N are used).
%     eps         inlier threshold angle in radians, a real numeric scalar in
%                 [0, pi].
%
%   Outputs
%     R           3x3 double, the rotation found (the identity when N = 0).
%     inliers     nx1 uint32, the 1-based columns of its inliers, ascending.
%     count       double, their number n.
%     upperBound  double, a number of inliers that no rotation exceeds. It
%                 equals count when the search proved R optimal; it is larger
%                 only when the search stopped at one of its limits (4e6
%                 cubes of rotations, cubes of 1e-9 radians, 2^25 queued
%                 entries) before it could settle every cube.
%
%   Threads
%     CULL_NUM_THREADS, read at each call as by cull, sets how many threads
%     share the pruning; the search runs on one. The results are the same for
%     every thread count.
%
%   Errors
%     'Invalid number of output variables. Expected at most 4 LHS vars.'
%     'Invalid number of parameters. Expected 3 parameters.'
%     'Invalid input. eps must be a real numeric scalar.'
%     'Invalid input. eps must be between 0 and pi.'
%     'Input argument must be of type double.'
%     'Invalid input. Expected 3xn matrices'
%     'Input argument must be a real, full double matrix.'
%     'Invalid input. At most 2147483647 correspondences are supported.'
%     'Invalid input. Y must have at least as many columns as X.'
%     'Invalid CULL_NUM_THREADS. Expected it unset or empty (one thread),
%      0 (one thread per core) or a positive whole number of threads.'
%     'Out of memory.'
%
%   Example
%     Q = [0 -1 0; 1 0 0; 0 0 1];              % a rotation by 90 degrees about z
%     X = randn(3, 200);  X = X ./ sqrt(sum(X.^2, 1));
%     Y = randn(3, 200);  Y(:, 1:40) = Q * X(:, 1:40);   % 40 inliers
%     [R, inliers, count, upperBound] = cullsolve(X, Y, pi/180);
%     % count >= 40 and upperBound == count: R is optimal; inliers has 1:40.
%
%   CULLSOLVE is a compiled plug-in (cullsolve.mex for Octave,
%   cullsolve.mexa64, cullsolve.mexw64 or cullsolve.mexmaci64 for MATLAB);
%   this file holds its help text only.
%
%   See also CULL, MEX.
