function [X, Y, Q, isInlier] = syntheticProblem(N, outlierFraction, eps, seed)
% Synthetic rotation-search problem: N correspondences between unit
% directions, a known rotation Q, inliers perturbed by less than eps and
% outliers paired with random directions. Deterministic for a given seed.
  rand('state', seed);
  randn('state', seed);
  axis = randn(3, 1);  axis = axis / norm(axis);
  angle = pi * rand();
  K = [0 -axis(3) axis(2); axis(3) 0 -axis(1); -axis(2) axis(1) 0];
  Q = eye(3) + sin(angle) * K + (1 - cos(angle)) * K * K;

  X = unitColumns(randn(3, N));
  Y = unitColumns(randn(3, N));
  isInlier = rand(1, N) >= outlierFraction;
  QX = Q * X(:, isInlier);
  % Tilt each inlier by less than eps about a random axis perpendicular to it.
  side = unitColumns(cross(QX, randn(3, size(QX, 2))));
  tilt = 0.9 * eps * rand(1, size(QX, 2));
  Y(:, isInlier) = QX .* cos(tilt) + side .* sin(tilt);
end

function U = unitColumns(V)
  U = V ./ sqrt(sum(V .^ 2, 1));
end
