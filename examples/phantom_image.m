function clean = phantom_image(M, N)
%PHANTOM_IMAGE  A piecewise-constant test image in [0, 1]: a background, a
%   bright rectangle, a grey disc and a dark bar, scaled to M x N.
[c, r] = meshgrid((0.5:N) / N, (0.5:M) / M);
clean = 0.2 * ones(M, N);
clean(r > 0.16 & r < 0.55 & c > 0.12 & c < 0.47) = 0.85;
clean((r - 0.66).^2 + (c - 0.66).^2 < 0.215^2) = 0.55;
clean(r > 0.78 & r < 0.9 & c > 0.08 & c < 0.92) = 0.05;
end
