% Denoises a generated image with planarprox: a piecewise-constant phantom
% plus Gaussian noise. Prints the iteration count, the PSNR before and after
% and the time, and writes noisy | denoised side by side to build/demo/.
root = fileparts(fileparts(mfilename('fullpath')));
addpath(fullfile(root, 'build', 'octave'));
outDir = fullfile(root, 'build', 'demo');
if ~exist(outDir, 'dir'), mkdir(outDir); end

% Phantom in [0, 1]: background, a bright rectangle, a grey disc, a dark bar.
M = 256; N = 256;
[c, r] = meshgrid(1:N, 1:M);
clean = 0.2 * ones(M, N);
clean(r > 40 & r < 140 & c > 30 & c < 120) = 0.85;
clean((r - 170).^2 + (c - 170).^2 < 55^2) = 0.55;
clean(r > 200 & r < 230 & c > 20 & c < 236) = 0.05;
sigma = 0.1;
randn('state', 42);
noisy = clean + sigma * randn(M, N);

lambda = 0.12; rho = 1; maxIter = 500; tol = [1e-4 1e-4];
tic;
[denoised, iter] = planarprox(noisy, lambda, rho, maxIter, tol, 0);
elapsed = toc;

psnr = @(x) 10 * log10(1 / mean((x(:) - clean(:)).^2));
fprintf('planarprox: %d x %d image, lambda %g, rho %g\n', M, N, lambda, rho);
fprintf('iterations: %d (limit %d)\n', iter, maxIter);
fprintf('PSNR noisy: %.2f dB, denoised: %.2f dB\n', psnr(noisy), psnr(denoised));
fprintf('time: %.3f s\n', elapsed);

picture = [min(max(noisy, 0), 1), ones(M, 8), min(max(denoised, 0), 1)];
file = fullfile(outDir, 'planarprox_demo.png');
imwrite(picture, file);
fprintf('wrote %s\n', file);
