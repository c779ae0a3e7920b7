%CULL Remove correspondences that provably cannot be inliers of a better rotation.
%   [keptIdx, R, lowerBound] = CULL(X, Y, eps, lowerBound, repeat)
%
%   X and Y are 3xN double matrices of directions: column k of X is paired
%   with column k of Y. Each column is used at unit length; the inputs are
%   not changed. Correspondence k is an inlier of a rotation Q when the angle
%   between Q*X(:,k) and Y(:,k) is at most eps.
%
%   CULL assumes in turn that each correspondence is an inlier, bounds the
%   number of inliers that any rotation keeping it an inlier can have, and
%   removes it when that bound is below lowerBound. A correspondence is only
%   removed when no rotation with at least lowerBound inliers can make it an
%   inlier, so every inlier of a rotation that reaches the lower bound survives,
%   one-to-many matches (several columns sharing one X direction) included.
%   On the way, the best rotation of each candidate is counted; whenever one
%   beats the lower bound, the bound rises to its inlier count.
%
%   Inputs
%     X, Y        3xN real, full double matrices (Y may have more columns than
%                 X; its first N are used).
%     eps         inlier threshold angle in radians (real numeric scalar),
%                 from 0 to pi inclusive.
%     lowerBound  number of inliers to beat, truncated toward zero to a 32-bit
%                 integer; NaN, Inf and values beyond +-2^31 count as -2^31.
%     repeat      true (nonzero, NaN included) to repeat passes over the
%                 survivors with the raised bound until a pass removes
%                 nothing; false (0) for a single pass.
%
%   Outputs
%     keptIdx     nx1 uint32, the 1-based columns of the survivors in the
%                 order the removals leave them (not sorted).
%     R           3x3 double, the best rotation found; all zeros when no
%                 rotation beat the given lower bound.
%     lowerBound  double, the final lower bound (never below the input).
%
%   Errors
%     'Invalid number of output variables. Expected 3 LHS vars.'
%     'Invalid number of parameters. Expected 5 parameters.'
%     'Invalid input. eps, lowerBound and repeat must be real numeric scalars.'
%     'Invalid input. eps must be between 0 and pi.'
%     'Input argument must be of type double.'
%     'Invalid input. Expected 3xn matrices'
%     'Input argument must be a real, full double matrix.'
%     'Invalid input. At most 2147483647 correspondences are supported.'
%     'Invalid input. Y must have at least as many columns as X.'
%     'Out of memory.'
%
%   Example
%     Q = [0 -1 0; 1 0 0; 0 0 1];              % a rotation by 90 degrees about z
%     X = randn(3, 200);  X = X ./ sqrt(sum(X.^2, 1));
%     Y = randn(3, 200);  Y(:, 1:40) = Q * X(:, 1:40);   % 40 inliers
%     [kept, R, lb] = cull(X, Y, pi/180, 0, true);
%     % kept contains 1:40; lb >= 40; R is close to Q.
%
%   CULL is a compiled plug-in (cull.mex for Octave, cull.mexa64, cull.mexw64
%   or cull.mexmaci64 for MATLAB); this file holds its help text only.
%
%   See also MEX, RANDN.
