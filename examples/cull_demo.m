% Prunes a synthetic problem with cull and draws what was kept and removed.
% Run from any folder once the plug-in is on the path, e.g.
%   octave-cli --eval "addpath('build/mex'); addpath('examples'); cull_demo"
% Writes cull_demo.png into the current folder (or into demoPicture when set).

N = 1000;
outlierFraction = 0.9;
eps = pi / 180;
[X, Y, Q, isInlier] = syntheticProblem(N, outlierFraction, eps, 42);

tic;
[keptIdx, R, lowerBound] = cull(X, Y, eps, 0, true);
seconds = toc;

kept = false(1, N);
kept(keptIdx) = true;
residual = acos(min(1, max(-1, sum((Q * X) .* Y, 1))));
rotationError = acos(min(1, max(-1, (trace(R' * Q) - 1) / 2)));

printf('correspondences       %d\n', N);
printf('true inliers          %d\n', nnz(isInlier));
printf('removed               %d\n', N - numel(keptIdx));
printf('survivors             %d\n', numel(keptIdx));
printf('true inliers kept     %d of %d\n', nnz(kept & isInlier), nnz(isInlier));
printf('lower bound reached   %d\n', lowerBound);
printf('angle of R to truth   %.4f degrees\n', rotationError * 180 / pi);
printf('time                  %.1f ms\n', seconds * 1000);

if exist('demoPicture', 'var') ~= 1
  demoPicture = 'cull_demo.png';
end
if exist('OCTAVE_VERSION', 'builtin')
  warning('off', 'all');  % the gnuplot toolkit announces itself at length
  graphics_toolkit('gnuplot');
end
figure('visible', 'off');
degrees = residual * 180 / pi;
semilogy(find(~kept), degrees(~kept), '.', 'color', [0.85 0.33 0.1], 'markersize', 6);
hold on;
semilogy(find(kept), degrees(kept), 'o', 'color', [0 0.45 0.74], 'markersize', 4);
semilogy([1 N], [eps eps] * 180 / pi, 'k--');
hold off;
xlabel('correspondence');
ylabel('residual under the true rotation (degrees)');
title(sprintf('cull: %d of %d kept, %d of %d true inliers kept, lower bound %d', ...
              numel(keptIdx), N, nnz(kept & isInlier), nnz(isInlier), lowerBound));
legend('removed', 'kept', 'threshold eps', 'location', 'southeast');
print(demoPicture, '-dpng', '-r90');
printf('picture               %s\n', demoPicture);
