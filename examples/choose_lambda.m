% Chooses lambda by a sweep: denoises one noisy phantom with a range of
% weights, prints PSNR and iteration count for each, and plots both against
% lambda/sigma to choose_lambda.png. Each run is tvdenoise's with its
% default rho, on one thread (planarprox's result).
%
% Runs in MATLAB and GNU Octave. Needs the modules on the path: the installed
% Octave package (pkg load tvprox), or a build in the project folder with
% "make" (Octave) or build_modules (MATLAB or Octave), whose folder
% use_modules adds. The picture goes to the folder demo_folder names
% (build/demo/ in the project).
here = fileparts(mfilename('fullpath'));
addpath(here);
use_modules('tvdenoise_mex');

clean = phantom_image(256, 256);
sigma = 0.1;
randn('state', 7);
noisy = clean + sigma * randn(size(clean));

ratios = [0.25 0.5 0.75 1 1.25 1.5 2 3];
psnrs = zeros(size(ratios));
iters = zeros(size(ratios));
for i = 1:numel(ratios)
  [x, info] = tvdenoise(noisy, ratios(i) * sigma, 'maxIter', 1000, 'threads', 1);
  iters(i) = info.iterations;
  psnrs(i) = 10 * log10(1 / mean((x(:) - clean(:)).^2));
  fprintf('lambda = %.3f (%.2f sigma): PSNR %.2f dB, %d iterations\n', ratios(i) * sigma, ratios(i), psnrs(i), iters(i));
end
[~, best] = max(psnrs);
fprintf('best: lambda = %.3f (%.2f sigma)\n', ratios(best) * sigma, ratios(best));

if exist('OCTAVE_VERSION', 'builtin'), warning('off', 'Octave:gnuplot-graphics'); end
h = figure('visible', 'off', 'position', [0 0 900 700]);
subplot(2, 1, 1);
plot(ratios, psnrs, '-o', 'linewidth', 1.5);
hold on;
% The best weight of the sweep, marked and labelled.
plot(ratios(best), psnrs(best), 'rp', 'markersize', 16, 'markerfacecolor', 'r');
text(ratios(best), psnrs(best) - 0.4, sprintf('  best: lambda = %.3f (%.2f sigma)', ratios(best) * sigma, ratios(best)), ...
     'fontsize', 12, 'verticalalignment', 'top');
hold off;
ylabel('PSNR (dB)');
title(sprintf('tvdenoise on a 256 x 256 phantom, noise sigma = %g', sigma));
set(gca, 'fontsize', 12);
subplot(2, 1, 2);
plot(ratios, iters, '-o', 'linewidth', 1.5);
hold on;
plot(ratios(best), iters(best), 'rp', 'markersize', 16, 'markerfacecolor', 'r');
hold off;
xlabel('lambda / sigma');
ylabel('iterations to converge');
set(gca, 'fontsize', 12);
file = fullfile(demo_folder(), 'choose_lambda.png');
print(h, '-dpng', '-r100', file);
close(h);
fprintf('wrote %s\n', file);
