%CULLREFINE Least-squares rotation of inlier correspondences, once outliers are removed.
%
%   R = CULLREFINE(X, Y, inliers)
%
%   X and Y are 3xN double matrices of directions, column k of X paired with
%   column k of Y, as CULLSOLVE takes them; each column is used at unit
%   length and the inputs are not changed. inliers names the columns to fit,
%   as CULLSOLVE returns them.
%
%   R is the rotation that minimises the sum of |R*x_k - y_k|^2 over the
%   given columns (Wahba's problem), from the singular value decomposition
%   of the sum of y_k*x_k' with its determinant held at +1. The rotation of
%   CULLSOLVE maximises the number of inliers and comes with a proof, but is
%   only accurate to about eps; the refined rotation is the accurate one for
%   the inliers found, and may make a few of them outliers.
%
%   Inputs
%     X, Y        3xN real, full double matrices (Y may have more columns than
%                 X). Directions stored as rows (Nx3) go in as X' and Y'.
%     inliers     the 1-based columns of the correspondences to fit: a
%                 vector of whole numbers from 1 to N, of any real numeric
%                 class; repeats count twice. A logical mask goes in as
%                 find(mask).
%
%   Output
%     R           3x3 double, a rotation. With no inliers it is the identity;
%                 when they do not fix a rotation (all their directions on
%                 one line), it is one of the best. A column without a
%                 direction among them makes R NaN.
%
%   Errors
%     Each error has an identifier, for try ... catch err, err.identifier;
%     a second line of the message says what was received. Those of X and Y
%     are CULL's (see HELP CULL); besides them:
%     cull:outputCount  'Invalid number of output variables. Expected at most 1 LHS var.'
%     cull:inputCount   'Invalid number of parameters. Expected 3 parameters.'
%     cull:inliersType  'Invalid input. inliers must be a real numeric vector.'
%     cull:inliersRange 'Invalid input. inliers must hold whole numbers from 1
%                       to the number of columns of X.'
%     cull:outOfMemory  'Out of memory.'
%
%   Example
%     Q = [0 -1 0; 1 0 0; 0 0 1];              % a rotation by 90 degrees about z
%     X = randn(3, 200);  X = X ./ sqrt(sum(X.^2, 1));
%     Y = randn(3, 200);  Y(:, 1:40) = Q * X(:, 1:40);   % 40 inliers
%     [R, inliers] = cullsolve(X, Y, pi/180);
%     Rfit = cullrefine(X, Y, inliers);      % Rfit equals Q to rounding
%
%   CULLREFINE is a compiled plug-in (cullrefine.mex for Octave,
%   cullrefine.mexa64, cullrefine.mexw64 or cullrefine.mexmaci64 for
%   MATLAB); this file holds its help text and the tests that Octave's TEST
%   CULLREFINE runs.
%
%   See also CULLSOLVE, CULL.

%!test
%! % Exact correspondences give their rotation back; the others do not count.
%! Q = [0 -1 0; 1 0 0; 0 0 1];
%! X = [eye(3), [1; 2; 3], [0.3; -1; 0.2]];
%! Y = [Q * X(:, 1:4), [5; 0; 0]];
%! assert(cullrefine(X, Y, 1:4), Q, 1e-15);
%! assert(cullrefine(X, Y, int32([4 1 2])), Q, 1e-15);
%! assert(cullrefine(X, Y, []), eye(3));

%!test
%! % Noisy inliers: closer to the true rotation than cullsolve's own R.
%! eps = pi / 180;
%! [X, Y, Q] = syntheticProblem(1000, 0.9, eps, 8);
%! [R, inliers] = cullsolve(X, Y, eps);
%! angle = @(A) acos(min(1, (trace(A' * Q) - 1) / 2));
%! Rfit = cullrefine(X, Y, inliers);
%! assert(Rfit' * Rfit, eye(3), 1e-14);
%! assert(det(Rfit), 1, 1e-14);
%! assert(angle(Rfit) < angle(R));

%!error <Expected at most 1 LHS var\.> [a, b] = cullrefine(eye(3), eye(3), 1)
%!error id=cull:outputCount [a, b] = cullrefine(eye(3), eye(3), 1)
%!error <Expected 3 parameters\.> cullrefine(eye(3), eye(3))
%!error id=cull:inputCount cullrefine(eye(3), eye(3))
%!error <inliers must be a real numeric vector\.\ninliers is a 1x3 logical array: pass find\(inliers\)\.> cullrefine(eye(3), eye(3), true(1, 3))
%!error id=cull:inliersType cullrefine(eye(3), eye(3), true(1, 3))
%!error <inliers must be a real numeric vector\.> cullrefine(eye(3), eye(3), ones(2))
%!error <inliers\(2\) is 4 and X has 3 columns\.> cullrefine(eye(3), eye(3), [1 4])
%!error id=cull:inliersRange cullrefine(eye(3), eye(3), [1 4])
%!error <inliers\(1\) is 1\.5 and X has 3 columns\.> cullrefine(eye(3), eye(3), 1.5)
%!error <X is a 3x3 single array> cullrefine(single(eye(3)), eye(3), 1)
%!error id=cull:invalidType cullrefine(single(eye(3)), eye(3), 1)
