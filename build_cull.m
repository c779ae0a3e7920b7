% Builds the plug-in with MATLAB's own mex command and writes it beside
% gateway/cull.m: run build_cull from the repository root, then
% addpath('gateway').
%
% -compatibleArrayDims: the gateway is written for 32-bit array dimensions.
% The flags keep every double operation rounded one at a time in the written
% order, so that the result matches the other builds bit for bit.
root = fileparts(mfilename('fullpath'));
sources = {fullfile(root, 'gateway', 'mexFunction.cpp'), fullfile(root, 'gateway', 'driver.cpp')};
for folder = {'engine', 'geometry'}
  files = dir(fullfile(root, folder{1}, '*.cpp'));
  for k = 1:numel(files)
    sources{end + 1} = fullfile(root, folder{1}, files(k).name); %#ok<SAGROW>
  end
end
compiler = mex.getCompilerConfigurations('C++', 'Selected');
if strncmp(compiler.ShortName, 'MSVC', 4)  % Visual C++; the others take GCC's flags
  flags = {'COMPFLAGS=$COMPFLAGS /std:c++17 /fp:precise'};
else
  flags = {'CXXFLAGS=$CXXFLAGS -std=c++17 -ffp-contract=off -fno-fast-math'};
end
mex('-compatibleArrayDims', ['-I' root], flags{:}, '-outdir', fullfile(root, 'gateway'), ...
    '-output', 'cull', sources{:});
